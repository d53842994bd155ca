/* The guests' side: the login page, and the logins and code requests it posts. */
#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "evbus.h"
#include "gateway/websrv/neighbour.h"
#include "gateway/websrv/page.h"
#include "gateway/websrv/portal.h"
#include "gateway/websrv/server.h"

namespace websrv {

namespace {

constexpr const char *kLoginResult = "portal.auth.result", *kSmsResult = "auth.sms.result",
		     *kEmailResult = "auth.email.result";
/* Field of the notification's data that carries our tag: "result~tag~id", "test~to~result~tag". */
constexpr size_t kLoginTagField = 1, kCodeTagField = 3;

std::string body_of(evhttp_request *req)
{
	evbuffer *in = evhttp_request_get_input_buffer(req);
	std::string body(evbuffer_get_length(in), '\0');
	evbuffer_copyout(in, &body[0], body.size());
	return body;
}

/* The guest's form fields; false (and answered) when the post is not a form. */
bool read_form(evhttp_request *req, Fields *f)
{
	if (evhttp_request_get_command(req) != EVHTTP_REQ_POST) {
		send_page(req, 405, "Method Not Allowed", error_page("Logins and code requests are posted."));
		return false;
	}
	const char *type = evhttp_find_header(evhttp_request_get_input_headers(req), "Content-Type");
	if (!type || strncasecmp(type, "application/x-www-form-urlencoded", 33) != 0) {
		send_page(req, 415, "Unsupported Media Type",
			  error_page("The form must be sent as application/x-www-form-urlencoded."));
		return false;
	}
	if (!parse_fields(body_of(req), "&", f)) {
		send_page(req, HTTP_BADREQUEST, "Bad Request", error_page("The form is not well encoded."));
		return false;
	}
	return true;
}

void refuse(evhttp_request *req, const std::string &why)
{
	send_page(req, HTTP_BADREQUEST, "Bad Request", error_page(why));
}

Outcome login_outcome(int code, Kind kind, const std::string &user)
{
	switch (code) {
	case 0:
		return {true, kind == Kind::account ? "Welcome, " + user + ". You are logged in." : "You are logged in."};
	case 1: return {false, "The login timed out."};
	case 2: return {false, "The gateway could not record the login."};
	case 3:
		return {false, kind == Kind::account ? "Wrong user name or password for " + user + "."
						     : "The login was refused."};
	case 4: return {false, "The account has expired."};
	case 5:
		return {false, kind == Kind::email ? "This code has been used as often as it may."
						   : "The account has as many users online as it allows."};
	case 6: return {false, "This device is logged in already."};
	case 7: return {false, "The code is wrong or has expired."};
	default: return {false, "The login failed (result " + std::to_string(code) + ")."};
	}
}

Outcome code_outcome(const std::string &data, Kind kind, const std::string &to)
{
	/* "test~to~result~tag" */
	size_t a = data.find('~'), b = a == std::string::npos ? a : data.find('~', a + 1);
	int result = b == std::string::npos ? -1 : atoi(data.c_str() + b + 1);
	const char *peer = kind == Kind::sms ? "SMS gateway" : "mail server";
	switch (result) {
	case 0: return {true, "A code was sent to " + to + "."};
	case 1: return {false, std::string("The ") + peer + " did not answer; please try again."};
	case 3: return {false, "Enough codes were sent to " + to + " for this hour; please use the last one."};
	case 4: return {false, "The device is sending many codes just now; please try again in a minute."};
	default: return {false, "The code could not be sent to " + to + "."};
	}
}

int result_code(const std::string &data)
{
	char *end = nullptr;
	long code = strtol(data.c_str(), &end, 10);
	return end != data.c_str() && *end == '~' ? static_cast<int>(code) : -1;
}

const Outcome kNoAnswer{false, "The gateway gave no answer in time; please try again."};

} // namespace

void send_page(evhttp_request *req, int code, const char *reason, const std::string &html)
{
	std::unique_ptr<evbuffer, void (*)(evbuffer *)> buf(evbuffer_new(), evbuffer_free);
	if (!buf) {
		evhttp_send_error(req, HTTP_INTERNAL, nullptr);
		return;
	}
	evbuffer_add(buf.get(), html.data(), html.size());
	evkeyvalq *h = evhttp_request_get_output_headers(req);
	evhttp_add_header(h, "Content-Type", "text/html; charset=utf-8");
	evhttp_add_header(h, "Cache-Control", "no-store");
	evhttp_send_reply(req, code, reason, buf.get());
}

std::string peer_address(evhttp_request *req)
{
	char *addr = nullptr;
	ev_uint16_t port = 0;
	evhttp_connection_get_peer(evhttp_request_get_connection(req), &addr, &port);
	return addr ? addr : "";
}

void on_login_page(evhttp_request *req, void *)
{
	evhttp_cmd_type cmd = evhttp_request_get_command(req);
	if (cmd != EVHTTP_REQ_GET && cmd != EVHTTP_REQ_HEAD) {
		send_page(req, 405, "Method Not Allowed", error_page("The login page is only read."));
		return;
	}
	const char *query = evhttp_uri_get_query(evhttp_request_get_evhttp_uri(req));
	Fields q;
	if (!parse_fields(query ? query : "", "&?", &q))
		return refuse(req, "The address of the page is not well encoded.");
	int id = portal_id(field(q, "ID"));
	if (!id)
		return refuse(req, "The address of the page names no portal (ID=n).");
	Portal p;
	if (find_portal(id, &p) == Found::no_row) {
		send_page(req, HTTP_NOTFOUND, "Not Found", error_page("There is no portal " + std::to_string(id) + "."));
		return;
	}
	send_page(req, HTTP_OK, "OK", login_page(p, continue_url(field(q, "data"))));
}

void on_login(evhttp_request *req, void *arg)
{
	auto *server = static_cast<Server *>(arg);
	Fields f;
	if (!read_form(req, &f))
		return;
	std::string ip = peer_address(req), mac = mac_of(ip);
	if (mac.empty())
		return refuse(req, "The gateway does not know this device's MAC address.");
	std::string tag = server->waits.new_tag();
	Built b = build_login(f, mac, ip, tag);
	if (!b.error.empty())
		return refuse(req, b.error);

	Kind kind = kind_of(field(f, "kind"));
	std::string user = field(f, "user"), data = continue_url(field(f, "data"));
	int id = portal_id(field(f, "ID"));
	printf("websrv: login kind=%s portal=%d ip=%s mac=%s\n", kind_name(kind), id, ip.c_str(), mac.c_str());
	fflush(stdout);
	auto answer = [kind, user, data, id](evhttp_request *r, const std::string *notified) {
		Outcome o = notified ? login_outcome(result_code(*notified), kind, user) : kNoAnswer;
		printf("websrv: login result %s\n", notified ? notified->substr(0, notified->find('~')).c_str() : "none");
		fflush(stdout);
		send_page(r, HTTP_OK, "OK", result_page(o, data, id, data));
	};
	if (!server->waits.add(tag, kLoginResult, kLoginTagField, req, answer))
		return send_page(req, HTTP_INTERNAL, "Internal Server Error", error_page("The login cannot wait."));
	if (evbus_publish(b.topic.c_str(), b.payload.c_str(), static_cast<unsigned>(b.payload.size() + 1)) != 0)
		server->waits.notify(kLoginResult, "1~" + tag + "~" + std::to_string(id));
}

void on_code(evhttp_request *req, void *arg)
{
	auto *server = static_cast<Server *>(arg);
	Fields f;
	if (!read_form(req, &f))
		return;
	std::string tag = server->waits.new_tag();
	Built b = build_code_job(f, tag);
	if (!b.error.empty())
		return refuse(req, b.error);

	Kind kind = kind_of(field(f, "kind"));
	int id = portal_id(field(f, "ID"));
	std::string to = contact_of(f), data = continue_url(field(f, "data"));
	printf("websrv: code request kind=%s portal=%d\n", kind_name(kind), id);
	fflush(stdout);
	Fields kept{{kind == Kind::sms ? "phone" : "email", to}};
	auto answer = [kind, to, data, id, kept](evhttp_request *r, const std::string *notified) {
		Outcome o = notified ? code_outcome(*notified, kind, to) : kNoAnswer;
		Portal p;
		find_portal(id, &p);
		send_page(r, HTTP_OK, "OK", login_page(p, data, kept, &o));
	};
	const char *msg = kind == Kind::sms ? kSmsResult : kEmailResult;
	if (!server->waits.add(tag, msg, kCodeTagField, req, answer))
		return send_page(req, HTTP_INTERNAL, "Internal Server Error", error_page("The request cannot wait."));
	if (evbus_publish(b.topic.c_str(), b.payload.c_str(), static_cast<unsigned>(b.payload.size() + 1)) != 0)
		server->waits.notify(msg, "0~" + to + "~2~" + tag);
}

} // namespace websrv
