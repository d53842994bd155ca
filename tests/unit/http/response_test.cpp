#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/response.h"

namespace {

using http::ResponseReader;

struct Case {
	const char *name;
	std::vector<std::string> pieces;
	bool closed;	/* the peer closes after the pieces */
	ResponseReader::Status want;
	bool keep_alive;
	std::string text;	/* what the answer holds when whole; "" for the pieces joined */
};

std::string joined(const std::vector<std::string> &pieces)
{
	std::string all;
	for (const auto &p : pieces)
		all += p;
	return all;
}

std::vector<std::string> bytes_of(const std::string &text)
{
	std::vector<std::string> out;
	for (char c : text)
		out.emplace_back(1, c);
	return out;
}

/* Feeds the case's pieces, then the close if it has one; the last status. */
ResponseReader::Status read_case(ResponseReader &r, const Case &c)
{
	ResponseReader::Status s = ResponseReader::need_more;
	for (const auto &p : c.pieces)
		s = r.feed(p.data(), p.size());
	return c.closed && s == ResponseReader::need_more ? r.finish() : s;
}

const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";

TEST(ResponseReader, ReadsOneWholeAnswer)
{
	const Case cases[] = {
		{"length", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, false, ResponseReader::done, true, ""},
		{"length in pieces", {"HTTP/1.1 200 OK\r\nCont", "ent-Length: 5\r\n\r", "\nhel", "lo"}, false,
		 ResponseReader::done, true, ""},
		{"close asked", {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"}, false,
		 ResponseReader::done, false, ""},
		{"HTTP/1.0", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, false, ResponseReader::done, false, ""},
		{"chunked", {chunked}, false, ResponseReader::done, true, ""},
		{"chunked byte by byte", bytes_of(chunked), false, ResponseReader::done, true, chunked},
		{"body to the close", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall", " of it"}, true,
		 ResponseReader::done, false, ""},
		{"interim answer first", {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"}, false,
		 ResponseReader::done, true, ""},
		{"error status", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, false, ResponseReader::done,
		 true, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ResponseReader r;
		EXPECT_EQ(read_case(r, c), c.want);
		EXPECT_EQ(r.keep_alive(), c.keep_alive);
		EXPECT_EQ(r.text(), c.text.empty() ? joined(c.pieces) : c.text);
	}
}

TEST(ResponseReader, RefusesWhatIsNoWholeAnswer)
{
	const std::string big_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(http::max_answer) + "\r\n\r\n";
	const Case cases[] = {
		{"not HTTP", {"SSH-2.0-OpenSSH\r\n"}, false, ResponseReader::bad, false, ""},
		{"bytes past the answer", {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1 200 OK\r\n"}, false,
		 ResponseReader::bad, false, ""},
		{"cut in the body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true, ResponseReader::bad, false,
		 ""},
		{"cut in the head", {"HTTP/1.1 200 OK\r\nContent-Le"}, true, ResponseReader::bad, false, ""},
		{"nothing at all", {}, true, ResponseReader::bad, false, ""},
		{"over the bound", {big_head, std::string(http::max_answer - big_head.size(), 'x'), std::string(1, 'x')},
		 false, ResponseReader::too_large, false, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ResponseReader r;
		EXPECT_EQ(read_case(r, c), c.want);
		EXPECT_LE(r.text().size(), http::max_answer);
		/* a refused answer stays refused */
		EXPECT_EQ(r.feed("x", 1), c.want);
	}
}

} // namespace
