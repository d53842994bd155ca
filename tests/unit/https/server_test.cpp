// The HTTP server over real loopback sockets. Each case is a process in a
// network namespace of its own, so the server's thread (which never ends)
// and its fixed ports go with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../log/capture.h"
#include "cfm.h"
#include "device.h"
#include "http_client.h"
#include "https.h"

using namespace std::chrono_literals;

namespace {

// The tests on this port expect "http" as the protocol; those on 443 expect "https".
constexpr int port = 8080;

// A copy of one request's fields. The handler runs on the server's thread and the tests look
// later, so strings are kept instead of the request's pointers.
struct Seen {
	std::string method, protocol, hostname, uri, url, content, headers, buf;
	int port = 0;
};

// Guards seen, which the server's thread fills and the test's thread reads. A TlsServer child
// appends to its own copy after the fork, so tests on 443 judge by the answer's body instead.
std::mutex seen_mutex;
std::vector<Seen> seen;

// Makes a null field visible as "(null)"; building a std::string from a null pointer is undefined.
std::string text(const char *s) { return s ? s : "(null)"; }

/* How many of `n` descriptors the process could open at once, as its own work would. */
int descriptors_at_hand(int n)
{
	std::vector<int> fds;
	for (int i = 0; i < n; i++) {
		int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			break;
		fds.push_back(fd);
	}
	for (int fd : fds)
		close(fd);
	return static_cast<int>(fds.size());
}

/*
 * Answers with "protocol hostname port url"; "/silent" gets nothing;
 * "/open" with how many of 32 descriptors the process can open.
 */
void record(short unsigned int, https_conn_t *peer, https_req_t *req)
{
	Seen s;
	s.method = text(req->method);
	s.protocol = text(req->protocol);
	s.hostname = text(req->hostname);
	s.uri = text(req->uri);
	s.url = text(req->url);
	s.content.assign(req->content, static_cast<size_t>(req->content_len));
	s.headers.assign(req->headers, static_cast<size_t>(req->header_len));
	s.buf = req->buf;
	s.port = req->port;
	{
		std::lock_guard<std::mutex> lock(seen_mutex);
		seen.push_back(s);
	}
	if (s.url == "/silent")
		return;
	std::string body = s.protocol + " " + s.hostname + " " + std::to_string(s.port) + " " + s.url;
	if (s.url == "/open")
		body = "opened " + std::to_string(descriptors_at_hand(32));
	if (s.url.rfind("/large", 0) == 0)
		while (body.size() < 256 * 1024)
			body += " " + s.url;	/* more than a socket takes at once */
	std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
	https_send(peer, answer.data(), static_cast<int>(answer.size()));
}

Seen last_seen()
{
	// Gives an empty Seen when nothing was recorded, so a comparison fails instead of reading past
	// the end.
	std::lock_guard<std::mutex> lock(seen_mutex);
	return seen.empty() ? Seen{} : seen.back();
}

std::string body_of(const std::string &response)
{
	// Without a blank line there is no complete head, and the result is empty.
	size_t at = response.find("\r\n\r\n");
	return at == std::string::npos ? "" : response.substr(at + 4);
}

std::string get(const std::string &path, const std::string &extra = "")
{
	// extra must be whole header lines, each with its own CRLF, because the blank line follows
	// directly.
	return "GET " + path + " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n";
}

class Server : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;

	void start(int p = port)
	{
		// Detached because the server does not return in normal use, so a join would hang.
		std::thread([p] { https_run_server("*", p, record); }).detach();
		// A fatal assertion leaves only this function, so on failure the calling test still goes
		// on.
		ASSERT_TRUE(testsupport::wait_port_open(p, 5s));
	}
};

TEST_F(Server, FillsTheFieldsOfOriginAndAbsoluteFormTargets)
{
	struct Case {
		std::string request, method, hostname;
		int port;
		std::string uri, url;
	} cases[] = {
		{"GET /a?b=c HTTP/1.1\r\nHost: example.test\r\n\r\n", "GET", "example.test", 80, "/a?b=c", "/a?b=c"},
		{"GET /a HTTP/1.1\r\nHost: example.test:8081  \r\n\r\n", "GET", "example.test", 8081, "/a", "/a"},
		{"GET / HTTP/1.1\r\nhost: [fd00::1]:8443\r\n\r\n", "GET", "[fd00::1]", 8443, "/", "/"},
		{"POST http://example.test:81/p/q?x=1 HTTP/1.1\r\nHost: other\r\nContent-Length: 0\r\n\r\n", "POST",
		 "example.test", 81, "http://example.test:81/p/q?x=1", "/p/q?x=1"},
		{"HEAD http://example.test HTTP/1.1\r\nHost: other:99\r\n\r\n", "HEAD", "example.test", 80,
		 "http://example.test", "/"},
		{"GET /x HTTP/1.0\r\n\r\n", "GET", "(null)", 80, "/x", "/x"},
		{"GET /x HTTP/1.1\r\nHost:\r\n\r\n", "GET", "(null)", 80, "/x", "/x"},
	};
	start();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.request);
		RawClient client(port);
		ASSERT_TRUE(client.send(c.request));
		// The response has to be awaited first; before it arrives, last_seen() may still show the
		// previous case.
		ASSERT_NE(client.response(), "");
		Seen s = last_seen();
		EXPECT_EQ(s.method, c.method);
		EXPECT_EQ(s.protocol, "http");
		EXPECT_EQ(s.hostname, c.hostname);
		EXPECT_EQ(s.port, c.port);
		EXPECT_EQ(s.uri, c.uri);
		EXPECT_EQ(s.url, c.url);
		EXPECT_EQ(s.buf, c.request);
		// The headers begin after the request line and include the closing blank line. For "GET /x
		// HTTP/1.0" with no headers that leaves just the final CRLF.
		EXPECT_EQ(s.headers, c.request.substr(c.request.find('\n') + 1));
	}
}

TEST_F(Server, KeepsTheConnectionUnlessTheRequestSaysClose)
{
	struct Case {
		std::string request;
		bool kept;
	} cases[] = {
		{"GET /1 HTTP/1.1\r\nHost: h\r\n\r\n", true},
		{"GET /1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false},
		{"GET /1 HTTP/1.0\r\nHost: h\r\n\r\n", false},
		{"GET /1 HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n\r\n", true},
	};
	start();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.request);
		RawClient client(port);
		ASSERT_TRUE(client.send(c.request));
		std::string answer = client.response();
		EXPECT_EQ(body_of(answer), "http h 80 /1");
		/* a client told nothing would send its next request into the closing connection */
		EXPECT_EQ(answer.find("\r\nConnection: close\r\n") != std::string::npos, !c.kept) << answer;
		if (c.kept) {
			EXPECT_FALSE(client.closed_within(200ms));
			ASSERT_TRUE(client.send(get("/2")));
			EXPECT_EQ(body_of(client.response()), "http h 80 /2");
		} else {
			bool closed = false;
			EXPECT_EQ(client.until_closed(closed), "");
			EXPECT_TRUE(closed);
		}
	}
}

/* How the server's end of the stream came: "fin" (an orderly close) or "reset". */
std::string how_it_ended(RawClient &client)
{
	char buf[4096];
	for (;;) {
		pollfd p{client.fd(), POLLIN, 0};
		if (poll(&p, 1, 5000) <= 0)
			return "nothing within 5 s";
		ssize_t n = recv(client.fd(), buf, sizeof(buf), 0);
		if (n == 0)
			return "fin";
		if (n < 0)
			return errno == ECONNRESET ? "reset" : strerror(errno);
	}
}

TEST_F(Server, AClosingAnswerEndsInAnOrderlyCloseThoughTheClientSentMore)
{
	start();
	for (const char *more : {"", "GET /2 HTTP/1.1\r\nHost: h\r\n\r\n", "GET /2 HTTP/1.1\r\nHost: h\r\n"}) {
		SCOPED_TRACE(more);
		RawClient client(port);
		ASSERT_TRUE(client.send(get("/1", "Connection: close\r\n") + more));
		std::string answer = client.response();
		EXPECT_EQ(body_of(answer), "http h 80 /1");
		/* the client's bytes after the last request are read, not answered and not reset */
		EXPECT_EQ(how_it_ended(client), "fin");
	}
}

TEST_F(Server, ClosesAtOnceWhenTheHandlerSendsNothing)
{
	start();
	RawClient client(port);
	/* the request behind it is never answered */
	ASSERT_TRUE(client.send(get("/silent") + get("/after")));
	bool closed = false;
	EXPECT_EQ(client.until_closed(closed, 1s), "");
	EXPECT_TRUE(closed);
	// The last request the handler saw is still the silent one, so "/after" was dropped and not
	// merely left unanswered.
	EXPECT_EQ(last_seen().url, "/silent");
}

TEST_F(Server, AnswersPipelinedRequestsInOrder)
{
	start();
	RawClient client(port);
	std::string three = get("/1") + get("/2") + get("/3");
	/* all in one write, then the next ones split inside a head */
	ASSERT_TRUE(client.send(three));
	for (const char *url : {"/1", "/2", "/3"})
		EXPECT_EQ(body_of(client.response()), std::string("http h 80 ") + url);
	// The server must answer /4 at once and keep the started head of /5 until the rest comes in
	// the next write.
	ASSERT_TRUE(client.send(get("/4") + "GET /5 HTTP/1.1\r\nHo"));
	EXPECT_EQ(body_of(client.response()), "http h 80 /4");
	ASSERT_TRUE(client.send("st: h\r\n\r\n"));
	EXPECT_EQ(body_of(client.response()), "http h 80 /5");
}

TEST_F(Server, KeepsLargeAnswersWholeAndInOrderForAClientThatReadsLate)
{
	start();
	RawClient client(port);
	std::string requests;
	// Eight answers of 256 KiB make 2 MiB, none of which the client reads until after the pause.
	for (int i = 0; i < 8; i++)
		requests += get("/large" + std::to_string(i));
	ASSERT_TRUE(client.send(requests));
	std::this_thread::sleep_for(200ms);	/* the answers back up in the sockets meanwhile */
	for (int i = 0; i < 8; i++) {
		std::string url = "/large" + std::to_string(i);
		std::string body = body_of(client.response());
		ASSERT_GE(body.size(), 256u * 1024) << url;
		// The start of the body names the request, which shows the order. The check after it
		// compares the last bytes, 7 for "/large0", so an answer cut short or mixed with the next
		// one fails.
		EXPECT_EQ(body.rfind("http h 80 " + url + " " + url + " ", 0), 0u) << url;
		EXPECT_EQ(body.find("/large", body.size() - url.size()), body.size() - url.size()) << url;
	}
	EXPECT_FALSE(client.closed_within(100ms));
}

/* A head of `size` bytes: request line, Host, and one padding header. */
std::string head_of(size_t size)
{
	// The fixed start is 35 bytes and the end 4, so 8192 needs 8153 padding bytes. size must be at
	// least 39, or the unsigned subtraction wraps around.
	std::string start = "GET /big HTTP/1.1\r\nHost: h\r\nX-Pad: ";
	return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

TEST_F(Server, BoundsTheRequestHead)
{
	start();
	{
		SCOPED_TRACE("8 KiB exactly");
		RawClient client(port);
		// The limit is inclusive: a head of 8192 bytes is served, and one byte more is refused
		// below.
		ASSERT_TRUE(client.send(head_of(8192)));
		EXPECT_EQ(body_of(client.response()), "http h 80 /big");
		EXPECT_EQ(last_seen().buf.size(), 8192u);
	}
	struct Case {
		const char *name;
		std::string bytes;
	} over[] = {
		{"8 KiB + 1", head_of(8193)},
		{"8 KiB + 1 still unfinished", head_of(8193).substr(0, 8193)},
	};
	for (const Case &c : over) {
		SCOPED_TRACE(c.name);
		RawClient client(port);
		ASSERT_TRUE(client.send(c.bytes));
		bool closed = false;
		std::string answer = client.until_closed(closed);
		// The client is told why with a 431 status before the connection goes, instead of finding
		// it simply closed.
		EXPECT_EQ(answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer;
		EXPECT_TRUE(closed);
	}
}

TEST_F(Server, ReadsBodiesByLengthAndByChunks)
{
	start();
	RawClient client(port);
	ASSERT_TRUE(client.send("POST /len HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"));
	ASSERT_EQ(body_of(client.response()), "http h 80 /len");
	EXPECT_EQ(last_seen().content, "hello");
	// buf ends at the blank line; the body is found only in content.
	EXPECT_EQ(last_seen().buf, "POST /len HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n");
	// Chunks of 5 and 6 bytes are joined without their size lines, giving the 11 bytes of "hello
	// world".
	ASSERT_TRUE(client.send("POST /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
				"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"));
	ASSERT_EQ(body_of(client.response()), "http h 80 /chunked");
	EXPECT_EQ(last_seen().content, "hello world");
	/* the stream is still in step */
	ASSERT_TRUE(client.send(get("/next")));
	EXPECT_EQ(body_of(client.response()), "http h 80 /next");
}

TEST_F(Server, RefusesMalformedAndOversizedRequests)
{
	// Ports must be numbers from 1 to 65535, two Host headers contradict each other, and so do a
	// length and chunks together. The first 413 case sends no body, so the announced length alone
	// must be enough. In the second, each chunk is hex 10000, or 65536 bytes, and no final chunk
	// follows, so the refusal must come while the body is still being read.
	struct Case {
		std::string request, status;
	} cases[] = {
		{"BLAH\r\n\r\n", "400"},
		{"GET / HTTP/1.1\r\nHost: h:http\r\n\r\n", "400"},
		{"GET / HTTP/1.1\r\nHost: h:70000\r\n\r\n", "400"},
		{"GET / HTTP/1.1\r\nHost: h:0\r\n\r\n", "400"},
		{"GET http://h:0/ HTTP/1.1\r\nHost: h\r\n\r\n", "400"},
		{"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
		{"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", "400"},
		{"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n", "413"},
		{"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + std::string(0x10000, 'b') +
			 "\r\n10000\r\n" + std::string(0x10000, 'b'),
		 "413"},
	};
	start();
	for (const Case &c : cases) {
		// Cut to 80 characters because one of the requests is over 128 KiB long.
		SCOPED_TRACE(c.request.substr(0, 80));
		RawClient client(port);
		// The result is not checked: the server may refuse and close before it has taken the whole
		// request.
		client.send(c.request);
		bool closed = false;
		std::string answer = client.until_closed(closed);
		// Twelve characters cover "HTTP/1.1 " and the three digits of the status.
		EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status);
		EXPECT_TRUE(closed);
	}
}

/* Connects, then sends a byte every 50 ms; how long the server kept it (or 5 s). */
std::chrono::milliseconds lifetime_under_trickle(const std::string &first)
{
	auto start = std::chrono::steady_clock::now();
	RawClient client(port);
	client.send(first);
	for (int i = 0; i < 100; i++) {
		// Also serves as the 50 ms pause between bytes; 100 rounds give the 5 s maximum.
		if (client.closed_within(50ms))
			break;
		client.send("x");
	}
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_F(Server, GivesAWholeHeadItsLimitOnly)
{
	/* 1 s, made 250 ms by the test clock */
	prod_cfm_set_val("https.server.timeout.head", "1");
	prod_cfm_set_val("test.clock.scale", "4");
	start();
	{
		SCOPED_TRACE("silent from the start");
		RawClient client(port);
		// 100 ms lies well below the scaled limit of 250 ms, and the 2 s of the next check leave
		// room for a slow machine.
		EXPECT_FALSE(client.closed_within(100ms));
		EXPECT_TRUE(client.closed_within(2s));
	}
	{
		SCOPED_TRACE("a byte at a time does not stretch it");
		// The bytes come 50 ms apart, so a limit that began anew with each of them would keep the
		// connection for the full 5 s.
		EXPECT_LT(lifetime_under_trickle("GET / HTTP/1.1\r\nX-Slow: ").count(), 2000);
	}
}

TEST_F(Server, ClosesKeptConnectionsWhenIdle)
{
	/* idle 250 ms by the test clock; the head limit far longer */
	prod_cfm_set_val("https.server.timeout.idle", "1");
	// Scaled by four this is 10 s, so a close within 2 s can come only from the idle limit.
	prod_cfm_set_val("https.server.timeout.head", "40");
	prod_cfm_set_val("test.clock.scale", "4");
	start();
	RawClient client(port);
	ASSERT_TRUE(client.send(get("/1")));
	ASSERT_NE(client.response(), "");
	EXPECT_FALSE(client.closed_within(100ms));
	ASSERT_TRUE(client.send(get("/2")));
	ASSERT_NE(client.response(), "");
	EXPECT_TRUE(client.closed_within(2s));
}

TEST_F(Server, CapClosesTheLongestIdleFirstAndRefusesWhenNoneIsIdle)
{
	// With three slots, a and b are idle and c is halfway through a head when d arrives. d takes
	// the place of a, which has been idle longest.
	prod_cfm_set_val("https.server.conns", "3");
	start();
	/* each connects once the one before is served, so the server has seen the start's probe go */
	RawClient a(port);
	ASSERT_TRUE(a.send(get("/a")));
	ASSERT_NE(a.response(), "");
	RawClient b(port);
	ASSERT_TRUE(b.send(get("/b")));
	ASSERT_NE(b.response(), "");
	RawClient c(port);
	ASSERT_TRUE(c.send("GET /c HTTP/1.1\r\n"));	/* busy: half a head */

	RawClient d(port);
	ASSERT_TRUE(d.send(get("/d")));
	EXPECT_EQ(body_of(d.response()), "http h 80 /d");
	EXPECT_TRUE(a.closed_within(1s));
	// This request makes d the longest idle connection, so e must push out d although b connected
	// earlier.
	ASSERT_TRUE(b.send(get("/b2")));	/* b is now idle after d */
	EXPECT_EQ(body_of(b.response()), "http h 80 /b2");

	RawClient e(port);
	ASSERT_TRUE(e.send(get("/e")));
	EXPECT_EQ(body_of(e.response()), "http h 80 /e");
	EXPECT_TRUE(d.closed_within(1s));
	EXPECT_FALSE(b.closed_within(100ms));

	/* every slot busy: the next guest is turned away, nobody else */
	ASSERT_TRUE(b.send("GET /b3 HTTP/1.1\r\n"));
	ASSERT_TRUE(e.send("GET /e2 HTTP/1.1\r\n"));
	RawClient f(port);
	// Not checked, since the server may close this connection before the bytes are out. The test
	// counts on an empty answer and a close.
	f.send(get("/f"));
	bool closed = false;
	EXPECT_EQ(f.until_closed(closed, 2s), "");
	EXPECT_TRUE(closed);
	// Finishing the head begun before d, e and f arrived shows that the busy connection was spared
	// throughout.
	ASSERT_TRUE(c.send("Host: h\r\n\r\n"));
	EXPECT_EQ(body_of(c.response()), "http h 80 /c");
}

/* A connection from `source` in a waiting state: "silent", "idle" (between requests) or "answered" (told the connection closes, its client not closed yet). */
std::unique_ptr<RawClient> waiting_client(int p, const char *source, const std::string &state)
{
	auto c = std::make_unique<RawClient>(p, source);
	std::string request = state == "idle"	     ? get("/idle")
			      : state == "answered" ? get("/done", "Connection: close\r\n")
						    : "";
	if (!request.empty()) {
		EXPECT_TRUE(c->send(request));
		EXPECT_NE(c->response(), "");
	}
	return c;
}

TEST_F(Server, AtTheCapTheConnectionThatWaitsForLeastGoesFirst)
{
	struct {
		const char *goes, *stays;
	} cases[] = {
		{"silent", "idle"},
		/* its client may already be on its next connection */
		{"answered", "silent"},
	};
	prod_cfm_set_val("https.server.conns", "3");
	int p = port;
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.goes) + " before " + c.stays);
		start(++p);
		auto goes = waiting_client(p, "127.0.0.2", c.goes);
		auto stays = waiting_client(p, "127.0.0.3", c.stays);
		RawClient busy(p, "127.0.0.4");
		ASSERT_TRUE(busy.send("GET /busy HTTP/1.1\r\n"));

		RawClient next(p, "127.0.0.5");
		ASSERT_TRUE(next.send(get("/next")));
		EXPECT_EQ(body_of(next.response()), "http h 80 /next");
		EXPECT_TRUE(goes->closed_within(1s));
		EXPECT_FALSE(stays->closed_within(100ms));
		ASSERT_TRUE(stays->send(get("/stays")));
		EXPECT_EQ(body_of(stays->response()), "http h 80 /stays");
		ASSERT_TRUE(busy.send("Host: h\r\n\r\n"));
		EXPECT_EQ(body_of(busy.response()), "http h 80 /busy");
	}
}

/* Connections from `source` that send nothing. */
std::vector<std::unique_ptr<RawClient>> flood(const char *source, int n, int p = port)
{
	std::vector<std::unique_ptr<RawClient>> conns;
	for (int i = 0; i < n; i++)
		conns.push_back(std::make_unique<RawClient>(p, source));
	return conns;
}

TEST_F(Server, AtTheCapAGuestPastItsFairShareGivesUpItsOwn)
{
	prod_cfm_set_val("https.server.conns", "4");
	start();
	RawClient early(port, "127.0.0.3");	/* silent, and the oldest of all */
	auto crowd = flood("127.0.0.2", 3);
	ASSERT_TRUE(crowd[2]->send("GET /c HTTP/1.1\r\n"));	/* busy: never taken */
	/* the crowd holds 3 of 4, past its share of 2: its own oldest silent one goes */
	RawClient again(port, "127.0.0.2");
	EXPECT_TRUE(crowd[0]->closed_within(1s));
	EXPECT_FALSE(early.closed_within(100ms));
	ASSERT_TRUE(early.send(get("/early")));
	EXPECT_EQ(body_of(early.response()), "http h 80 /early");
}

TEST_F(Server, AGuestAtItsCapGivesUpOnlyItsOwnWaitingConnections)
{
	prod_cfm_set_val("https.server.conns.guest", "3");
	StdoutCapture out(root.host("/out.txt"));
	start();
	RawClient neighbour(port, "127.0.0.3");
	ASSERT_TRUE(neighbour.send(get("/n")));
	ASSERT_NE(neighbour.response(), "");

	auto held = flood("127.0.0.2", 5);
	EXPECT_TRUE(held[0]->closed_within(1s));
	EXPECT_TRUE(held[1]->closed_within(1s));
	for (int i = 2; i < 5; i++)
		EXPECT_FALSE(held[i]->closed_within(50ms)) << i;
	EXPECT_FALSE(neighbour.closed_within(50ms));
	RawClient other(port, "127.0.0.4");
	ASSERT_TRUE(other.send(get("/other")));
	EXPECT_EQ(body_of(other.response(1s)), "http h 80 /other");

	/* all three of its slots busy with a request: its next connection is refused, nobody else's */
	for (int i = 2; i < 5; i++)
		ASSERT_TRUE(held[i]->send("GET /h HTTP/1.1\r\n"));
	RawClient more(port, "127.0.0.2");
	more.send(get("/more"));
	bool closed = false;
	EXPECT_EQ(more.until_closed(closed, 2s), "");
	EXPECT_TRUE(closed);
	for (int i = 2; i < 5; i++) {
		ASSERT_TRUE(held[i]->send("Host: h\r\n\r\n"));
		EXPECT_EQ(body_of(held[i]->response()), "http h 80 /h") << i;
	}
	ASSERT_TRUE(neighbour.send(get("/n2")));
	EXPECT_EQ(body_of(neighbour.response()), "http h 80 /n2");
	std::string log = out.text();
	EXPECT_NE(log.find("guest 127.0.0.2 holds 3 connections, as many as one guest may"), std::string::npos) << log;
	EXPECT_EQ(log.find("127.0.0.3"), std::string::npos) << log;
}

/*
 * A server in a child process, so it can be stopped and started again, or
 * given a descriptor limit (`nofile`, 0: the test's) of its own.
 */
class ServerProcess {
public:
	explicit ServerProcess(int p = 443, rlim_t nofile = 0)
	{
		pid_ = fork();
		if (pid_ == 0) {
			rlimit rl{nofile, nofile};
			if (nofile && setrlimit(RLIMIT_NOFILE, &rl) != 0)
				_exit(2);
			https_run_server("*", p, record);
			_exit(1);
		}
	}
	~ServerProcess()
	{
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	/* The exit status once it ended by itself, or -1 while it runs. */
	int ended(std::chrono::milliseconds timeout)
	{
		int st = 0;
		bool done = testsupport::eventually([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, timeout);
		return done ? WEXITSTATUS(st) : -1;
	}

private:
	pid_t pid_;
};

// Connects to loopback under the name portal.lan, so curl checks the server's own certificate
// against that name. With -s and no output on failure, an empty result means that no answer came.
std::string curl_tls(const testsupport::DeviceRoot &root, const std::string &args)
{
	std::string out;
	testsupport::run_cmd("curl -s --max-time 5 --cacert " + root.host("/cfg/https/server.crt") +
				     " --resolve portal.lan:443:127.0.0.1 " + args,
			     &out);
	return out;
}

TEST_F(Server, SpeaksTlsOn443WithTheCertificateOfTheFirstStart)
{
	std::string first_cert;
	{
		ServerProcess server;
		ASSERT_TRUE(testsupport::wait_port_open(443, 5s));
		EXPECT_EQ(curl_tls(root, "https://portal.lan/x?y=1"), "https portal.lan 443 /x?y=1");
		EXPECT_EQ(curl_tls(root, "-X POST -d abc https://portal.lan:443/p"), "https portal.lan 443 /p");
		struct stat st;
		ASSERT_EQ(stat(root.host("/cfg/https/server.key").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0600u);
		first_cert = root.read_file("/cfg/https/server.crt");
	}
	ServerProcess again;
	ASSERT_TRUE(testsupport::wait_port_open(443, 5s));
	/* verified against the first start's certificate */
	EXPECT_EQ(curl_tls(root, "https://portal.lan/again"), "https portal.lan 443 /again");
	EXPECT_EQ(root.read_file("/cfg/https/server.crt"), first_cert);
}

TEST_F(Server, TlsGuestThatStallsInItsHandshakeIsClosedAtTheHeadLimit)
{
	/* 1 s, made 250 ms by the test clock */
	prod_cfm_set_val("https.server.timeout.head", "1");
	prod_cfm_set_val("test.clock.scale", "4");
	ServerProcess server;
	ASSERT_TRUE(testsupport::wait_port_open(443, 5s));
	/* the first guest, for whom the TLS context is made, sends a third of a record header and no more */
	RawClient stalled(443);
	ASSERT_TRUE(stalled.send("\x16\x03"));
	EXPECT_EQ(curl_tls(root, "https://portal.lan/other"), "https portal.lan 443 /other");
	EXPECT_TRUE(stalled.closed_within(2s));
}

TEST_F(Server, DoesNotStartWithoutACertificateItCanMake)
{
	/* a key of no use, no certificate: none can be made for it */
	root.write_file("/cfg/https/server.key", "not a key");
	StdoutCapture out(root.host("/out.txt"));
	ServerProcess server;
	EXPECT_EQ(server.ended(5s), 1);
	EXPECT_NE(out.text().find("cannot make a certificate"), std::string::npos) << out.text();
	EXPECT_EQ(root.read_file("/cfg/https/server.key"), "not a key");
	EXPECT_FALSE(root.exists("/cfg/https/server.crt"));
}

TEST_F(Server, ClosesItsGuestsWhenThePairCannotBeRead)
{
	root.write_file("/cfg/https/server.key", "not a key");
	root.write_file("/cfg/https/server.crt", "not a certificate");
	StdoutCapture out(root.host("/out.txt"));
	ServerProcess server;
	ASSERT_TRUE(testsupport::wait_port_open(443, 5s));
	EXPECT_EQ(curl_tls(root, "-k https://portal.lan/x"), "");
	EXPECT_TRUE(testsupport::eventually([&] { return out.text().find("cannot read the key") != std::string::npos; }))
		<< out.text();
	EXPECT_EQ(root.read_file("/cfg/https/server.key"), "not a key");
}

} // namespace

namespace {

TEST_F(Server, KeepsDescriptorsForItsOwnWorkUnderAFloodBeyondItsLimit)
{
	/* 256 descriptors, 128 of them kept: 128 connections at most */
	StdoutCapture out(root.host("/out.txt"));
	ServerProcess server(port, 256);
	ASSERT_TRUE(testsupport::wait_port_open(port, 5s));
	std::vector<std::unique_ptr<RawClient>> held;
	for (int g = 0; g < 8; g++) {
		std::string source = "127.0.1." + std::to_string(g + 1);
		for (auto &c : flood(source.c_str(), 40))
			held.push_back(std::move(c));
	}
	RawClient guest(port, "127.0.2.1");
	ASSERT_TRUE(guest.send(get("/open")));
	EXPECT_EQ(body_of(guest.response()), "opened 32");
	EXPECT_TRUE(held.front()->closed_within(1s));
	EXPECT_FALSE(held.back()->closed_within(50ms));
	std::string log = out.text();
	EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
	EXPECT_NE(log.find("port 8080: 128 connections, as many as it keeps"), std::string::npos) << log;
}

/* Whether a TLS 1.2 or 1.3 handshake with these client options succeeds. */
bool handshake(const std::string &options)
{
	std::string out;
	int st = testsupport::run_cmd("openssl s_client -connect 127.0.0.1:443 -brief " + options +
					      " </dev/null 2>&1",
				      &out);
	return st == 0 && out.find("CONNECTION ESTABLISHED") != std::string::npos;
}

TEST_F(Server, OffersOnlyForwardSecretAeadSuitesAndTls13)
{
	ServerProcess server;
	ASSERT_TRUE(testsupport::wait_port_open(443, 5s));
	struct {
		std::string options;
		bool accepted;
	} cases[] = {
		{"-tls1_2 -cipher AES128-SHA:@SECLEVEL=0", false},
		{"-tls1_2 -cipher AES256-SHA:@SECLEVEL=0", false},
		{"-tls1_2 -cipher AES128-SHA256:@SECLEVEL=0", false},
		{"-tls1_2 -cipher AES256-SHA384:@SECLEVEL=0", false},
		{"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0", false},
		{"-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA:@SECLEVEL=0", false},
		{"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256:@SECLEVEL=0", false},
		{"-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA384:@SECLEVEL=0", false},
		{"-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
		{"-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", true},
		{"-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true},
		{"-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256", true},
		{"-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384", true},
		{"-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(handshake(c.options), c.accepted) << c.options;
}

} // namespace
