/*
 * Runs libhttp-parser over the stream and gathers the fragments its callbacks receive into
 * strings. feed() works between two deliberate pauses: at the end of the head, finish_head()
 * derives url, host, port and keep-alive; at the end of the message, a request is reported. The
 * caller then uses fill() and next(), in that order, because the strings are appended to and would
 * otherwise mix two requests. A callback that returns nonzero fails the parse, which feed() turns
 * into a refusal.
 */
#include "platform/https/request.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace https {

namespace {

char scheme_http[] = "http";
char scheme_https[] = "https";

RequestParser &self(http_parser *p) { return *static_cast<RequestParser *>(p->data); }

void trim_right(std::string &s)
{
	while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
		s.pop_back();
}

/* "1".."65535" and nothing else. */
bool parse_port(const char *s, size_t len, int &port)
{
	// Five digits at most keep v below 100000, so it cannot overflow before the range check; the
	// empty port of "host:" is refused.
	if (len == 0 || len > 5)
		return false;
	int v = 0;
	for (size_t i = 0; i < len; i++) {
		if (s[i] < '0' || s[i] > '9')
			return false;
		v = v * 10 + (s[i] - '0');
	}
	if (v < 1 || v > 65535)
		return false;
	port = v;
	return true;
}

} // namespace

const http_parser_settings RequestParser::settings_ = [] {
	http_parser_settings s;
	memset(&s, 0, sizeof(s));
	s.on_message_begin = on_message_begin;
	s.on_url = on_url;
	s.on_header_field = on_header_field;
	s.on_header_value = on_header_value;
	s.on_headers_complete = on_headers_complete;
	s.on_body = on_body;
	s.on_message_complete = on_message_complete;
	return s;
}();

RequestParser::RequestParser(bool tls) : tls_(tls)
{
	http_parser_init(&parser_, HTTP_REQUEST);
	// The static callbacks find their object through this pointer, so the object must stay at its
	// address.
	parser_.data = this;
}

int RequestParser::on_message_begin(http_parser *p)
{
	self(p).started_ = true;
	return 0;
}

int RequestParser::on_url(http_parser *p, const char *at, size_t len)
{
	self(p).target_.append(at, len);
	return 0;
}

int RequestParser::on_header_field(http_parser *p, const char *at, size_t len)
{
	RequestParser &r = self(p);
	// Feeds may split a name: "Ho" then "st" extends one name, while a piece that follows a value
	// begins a new header.
	if (r.in_value_ || !r.field_started_) {
		r.field_.clear();
		r.in_value_ = false;
		r.field_started_ = true;
	}
	r.field_.append(at, len);
	return 0;
}

int RequestParser::on_header_value(http_parser *p, const char *at, size_t len)
{
	RequestParser &r = self(p);
	if (!r.in_value_) {
		r.in_value_ = true;
		// The name is whole only when its value begins; the result then holds for the value's
		// later pieces.
		r.field_is_host_ = strcasecmp(r.field_.c_str(), "host") == 0;
		if (r.field_is_host_) {
			if (r.host_seen_)
				return 1;	/* two Host headers: which one the client meant is unknown */
			r.host_seen_ = true;
		}
	}
	if (r.field_is_host_)
		r.host_header_.append(at, len);
	return 0;
}

int RequestParser::on_headers_complete(http_parser *p)
{
	/* stop here so feed() knows exactly where the head ends */
	self(p).head_pause_ = true;
	http_parser_pause(p, 1);
	return 0;
}

int RequestParser::on_body(http_parser *p, const char *at, size_t len)
{
	RequestParser &r = self(p);
	// A chunked body declares no total, so the limit is checked as bytes arrive. body_over_ lets
	// feed() tell this stop from a syntax error.
	if (r.body_.size() + len > max_body) {
		r.body_over_ = true;
		return 1;
	}
	r.body_.append(at, len);
	return 0;
}

int RequestParser::on_message_complete(http_parser *p)
{
	/* one request at a time, so pipelined ones are answered in order */
	http_parser_pause(p, 1);
	return 0;
}

// In "[::1]:8443" the bracket closes at index 4, so name_end is 5: the name keeps its brackets and
// the last 4 characters are the port. Without brackets the last colon divides the two. An empty
// value leaves have_host_ false, and fill() then gives a null hostname.
bool RequestParser::take_host(const char *host, size_t len, int default_port)
{
	port_ = default_port;
	if (len == 0)
		return true;	/* an empty Host names no host */
	size_t name_end = len;
	if (host[0] == '[') {
		const char *close = static_cast<const char *>(memchr(host, ']', len));
		if (!close)
			return false;
		name_end = static_cast<size_t>(close - host) + 1;
		if (name_end < len && host[name_end] != ':')
			return false;
	} else {
		const char *colon = static_cast<const char *>(memrchr(host, ':', len));
		if (colon)
			name_end = static_cast<size_t>(colon - host);
	}
	if (name_end < len && !parse_port(host + name_end + 1, len - name_end - 1, port_))
		return false;
	if (name_end == 0)
		return false;
	hostname_.assign(host, name_end);
	have_host_ = true;
	return true;
}

/* The head is whole: split the target, take the host, check the body's size. */
RequestParser::Status RequestParser::finish_head()
{
	// Left in place, a leading empty line would be taken for the request line and headers_at_
	// would be wrong.
	size_t lead = head_.find_first_not_of("\r\n");
	head_.erase(0, lead);	/* the empty lines a client may send between requests */
	const char *nl = static_cast<const char *>(memchr(head_.data(), '\n', head_.size()));
	headers_at_ = nl ? static_cast<size_t>(nl - head_.data()) + 1 : head_.size();
	method_ = http_method_str(static_cast<http_method>(parser_.method));
	keep_alive_ = http_should_keep_alive(&parser_) && !parser_.upgrade;
	int default_port = tls_ ? 443 : 80;

	struct http_parser_url u;
	http_parser_url_init(&u);
	bool connect = parser_.method == HTTP_CONNECT;
	if (http_parser_parse_url(target_.data(), target_.size(), connect, &u) != 0) {
		if (target_ != "*")
			return bad;
		url_ = target_;
	} else {
		url_.clear();
		if (u.field_set & (1 << UF_PATH))
			url_.append(target_, u.field_data[UF_PATH].off, u.field_data[UF_PATH].len);
		else
			url_ = "/";
		if (u.field_set & (1 << UF_QUERY)) {
			url_ += '?';
			url_.append(target_, u.field_data[UF_QUERY].off, u.field_data[UF_QUERY].len);
		}
	}

	/* an absolute-form target names the host itself, and the Host header is then ignored */
	if (u.field_set & (1 << UF_HOST)) {
		const auto &h = u.field_data[UF_HOST];
		// The target's scheme outranks the connection's. The comparison covers only the scheme's
		// own length, so "http" would pass for "https" without the length test.
		if (u.field_set & (1 << UF_SCHEMA))
			default_port = strncasecmp(target_.data() + u.field_data[UF_SCHEMA].off, "https",
						   u.field_data[UF_SCHEMA].len) == 0 && u.field_data[UF_SCHEMA].len == 5
					       ? 443
					       : 80;
		hostname_.clear();
		// The URL parser strips an IPv6 address of its brackets; they are put back to match the
		// form take_host() yields.
		bool v6 = memchr(target_.data() + h.off, ':', h.len) != nullptr;
		if (v6)
			hostname_ += '[';
		hostname_.append(target_, h.off, h.len);
		if (v6)
			hostname_ += ']';
		have_host_ = h.len > 0;
		port_ = (u.field_set & (1 << UF_PORT)) ? u.port : default_port;
		/* the parser lets port 0 through; a Host header may not name it either */
		if (port_ == 0)
			return bad;
	} else {
		trim_right(host_header_);
		if (!take_host(host_header_.data(), host_header_.size(), default_port))
			return bad;
	}

	// Refuses a declared oversize body before reading it; exactly max_body passes.
	if ((parser_.flags & F_CONTENTLENGTH) && parser_.content_length > max_body)
		return body_too_large;
	return request;
}

RequestParser::Status RequestParser::feed(const char *data, size_t len, size_t &taken)
{
	taken = 0;
	while (taken < len) {
		size_t n = http_parser_execute(&parser_, &settings_, data + taken, len - taken);
		enum http_errno err = HTTP_PARSER_ERRNO(&parser_);
		if (err == HPE_PAUSED) {
			http_parser_pause(&parser_, 0);
			if (head_pause_) {
				head_pause_ = false;
				/* the parser stops on the head's last byte, a line feed, and takes it on resuming */
				if (taken + n >= len || data[taken + n] != '\n')
					return bad;
				// The line feed joins head_ now, but the parser must see it again: for a 100-byte
				// head in one piece, n is 99, head_ gets 100 bytes and taken grows by 99.
				head_.append(data + taken, n + 1);
				taken += n;
				if (head_.size() > max_head)
					return head_too_large;
				// Cleared before the loop goes on, or the repeated line feed and the body would
				// land in head_ too.
				in_head_ = false;
				Status s = finish_head();
				if (s != request)
					return s;
				continue;
			}
			// This pause is the message's end; bytes after it stay with the caller for the next
			// request.
			taken += n;
			return request;
		}
		if (err != HPE_OK) {
			taken += n;
			return body_over_ ? body_too_large : bad;
		}
		if (in_head_) {
			head_.append(data + taken, n);
			if (head_.size() > max_head)
				return head_too_large;
		}
		taken += n;
		if (n == 0)
			break;
	}
	return need_more;
}

void RequestParser::fill(https_req_t &req)
{
	req.method = method_.data();
	req.protocol = tls_ ? scheme_https : scheme_http;
	req.hostname = have_host_ ? hostname_.data() : nullptr;
	req.port = port_;
	req.uri = target_.data();
	req.url = url_.data();
	req.content = body_.data();
	req.content_len = static_cast<int>(body_.size());
	req.buf = head_.data();
	req.headers = head_.data() + headers_at_;
	// The length includes the blank line that ends the head; max_head keeps it within an int.
	req.header_len = static_cast<int>(head_.size() - headers_at_);
}

void RequestParser::next()
{
	// parser_ is not reset, as it moves on to the next message itself, and finish_head()
	// overwrites method_.
	started_ = false;
	in_head_ = true;
	head_pause_ = false;
	keep_alive_ = false;
	field_started_ = false;
	in_value_ = false;
	field_is_host_ = false;
	host_seen_ = false;
	have_host_ = false;
	body_over_ = false;
	headers_at_ = 0;
	port_ = 0;
	for (std::string *s : {&head_, &target_, &field_, &host_header_, &hostname_, &url_, &body_})
		s->clear();
}

} // namespace https
