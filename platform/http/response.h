/*
 * The client's answer reader: bytes of one connection in, one whole HTTP/1.1
 * answer out (interim 1xx answers are read past). A thin layer over
 * libhttp-parser that keeps the answer as received and bounds it. Touches no
 * socket, clock or setting.
 */
#ifndef PLATFORM_HTTP_RESPONSE_H
#define PLATFORM_HTTP_RESPONSE_H

#include <http_parser.h>

#include <cstddef>
#include <string>

namespace http {

/* Answers are acknowledgements; one larger than this is refused, not kept. */
constexpr size_t max_answer = 1024 * 1024;

class ResponseReader {
public:
	enum Status {
		need_more,	/* everything given was taken; the answer is not whole yet */
		done,		/* text() is the whole answer */
		bad,		/* not HTTP, or bytes past the answer */
		too_large,	/* over max_answer */
	};

	ResponseReader();
	ResponseReader(const ResponseReader &) = delete;
	ResponseReader &operator=(const ResponseReader &) = delete;

	Status feed(const char *data, size_t len);
	/* The peer closed: an answer whose body runs to the close is whole now. */
	Status finish();
	/* Status line, headers and body as received. */
	const std::string &text() const { return text_; }
	/* Whether the connection may carry another request after this answer. */
	bool keep_alive() const { return keep_alive_; }
	/* Whether any byte of an answer came. */
	bool started() const { return !text_.empty(); }

private:
	static int on_message_complete(http_parser *p);
	static const http_parser_settings settings_;

	http_parser parser_;
	std::string text_;
	Status status_ = need_more;
	bool keep_alive_ = false;
};

} // namespace http

#endif
