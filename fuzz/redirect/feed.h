/*
 * Bytes of one connection through the server's request parser as the server
 * drives it: arriving in pieces of a size the input picks, fed from the first
 * byte not yet taken, each whole request handed on (and its texts read whole,
 * so a text that ends past its buffer shows), until the parser refuses the
 * stream or a request ends the connection.
 */
#ifndef FUZZ_REDIRECT_FEED_H
#define FUZZ_REDIRECT_FEED_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "https.h"
#include "platform/https/request.h"

namespace fuzz {

/* Reads every byte the request's texts claim, so ASan sees any overrun. */
inline void touch_request(const https_req_t &req)
{
	if (!req.method || !req.protocol || !req.uri || !req.url || !req.buf || !req.headers || !req.content ||
	    req.header_len < 0 || req.content_len < 0 || req.port < 1 || req.port > 65535)
		__builtin_trap();
	volatile size_t sum = strlen(req.method) + strlen(req.protocol) + strlen(req.uri) + strlen(req.url) +
			      strlen(req.buf) + (req.hostname ? strlen(req.hostname) : 0);
	for (int i = 0; i < req.header_len; i++)
		sum = sum + static_cast<unsigned char>(req.headers[i]);
	for (int i = 0; i < req.content_len; i++)
		sum = sum + static_cast<unsigned char>(req.content[i]);
	(void)sum;
}

/* `handle` gets each whole request; the connection goes on while the request lets it. */
template <typename Handler>
void feed_connection(bool tls, size_t piece, const uint8_t *data, size_t size, Handler handle)
{
	https::RequestParser parser(tls);
	const char *bytes = reinterpret_cast<const char *>(data);
	size_t arrived = 0, consumed = 0;
	while (arrived < size) {
		arrived = piece == 0 || size - arrived < piece ? size : arrived + piece;
		while (consumed < arrived) {
			size_t taken = 0;
			https::RequestParser::Status st = parser.feed(bytes + consumed, arrived - consumed, taken);
			if (taken > arrived - consumed)
				__builtin_trap();
			consumed += taken;
			if (st == https::RequestParser::need_more) {
				if (taken == 0)
					break;
				continue;
			}
			if (st != https::RequestParser::request)
				return;	/* 400, 413 or 431, and the connection closes */
			https_req_t req;
			parser.fill(req);
			touch_request(req);
			handle(req);
			if (!parser.keep_alive())
				return;
			parser.next();
		}
	}
}

} // namespace fuzz

#endif
