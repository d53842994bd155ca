/*
 * The server's request parser: bytes of one connection in, whole requests
 * out, in order. A thin layer over libhttp-parser that keeps the head as
 * received, bounds it and the body, and fills the texts of https_req_t.
 * Touches no socket, clock or setting.
 */
#ifndef PLATFORM_HTTPS_REQUEST_H
#define PLATFORM_HTTPS_REQUEST_H

#include <http_parser.h>

#include <cstddef>
#include <string>

#include "https.h"

namespace https {

constexpr size_t max_head = 8 * 1024;
/* The portal's pages take no uploads; a body is read only to keep the stream in step. */
constexpr size_t max_body = 64 * 1024;

class RequestParser {
public:
	enum Status {
		need_more,	/* everything given was taken; no whole request yet */
		request,	/* a whole request is ready (fill()); call next() before feeding more */
		bad,		/* 400 */
		head_too_large,	/* 431 */
		body_too_large,	/* 413 */
	};

	/* `tls`: the connection speaks TLS, which sets the scheme and the default port. */
	explicit RequestParser(bool tls);
	RequestParser(const RequestParser &) = delete;
	RequestParser &operator=(const RequestParser &) = delete;

	/* Takes bytes up to the end of the next request at most; how many are in `taken`. */
	Status feed(const char *data, size_t len, size_t &taken);
	/* Fills `req` with pointers into this parser, valid until the next feed() or next(). */
	void fill(https_req_t &req);
	/* Whether the connection may carry another request after this one. */
	bool keep_alive() const { return keep_alive_; }
	/* Bytes of a request begun but not yet whole. */
	bool started() const { return started_; }
	/* Starts over for the connection's next request. */
	void next();

private:
	static int on_message_begin(http_parser *p);
	static int on_url(http_parser *p, const char *at, size_t len);
	static int on_header_field(http_parser *p, const char *at, size_t len);
	static int on_header_value(http_parser *p, const char *at, size_t len);
	static int on_headers_complete(http_parser *p);
	static int on_body(http_parser *p, const char *at, size_t len);
	static int on_message_complete(http_parser *p);
	static const http_parser_settings settings_;

	Status finish_head();
	bool take_host(const char *host, size_t len, int default_port);

	http_parser parser_;
	bool tls_;
	bool started_ = false;
	bool in_head_ = true;
	bool head_pause_ = false;
	bool keep_alive_ = false;
	bool field_started_ = false;
	bool in_value_ = false;
	bool field_is_host_ = false;
	bool host_seen_ = false;
	bool have_host_ = false;
	bool body_over_ = false;
	size_t headers_at_ = 0;		/* offset of the first header line in head_ */
	std::string head_;
	std::string target_;
	std::string field_;
	std::string host_header_;
	std::string method_;
	std::string hostname_;
	std::string url_;
	std::string body_;
	int port_ = 0;
};

} // namespace https

#endif
