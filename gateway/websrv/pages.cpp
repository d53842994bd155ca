/*
 * The guests' side: the login page and the logins and code requests it
 * posts, the status page of a guest online and its log-out.
 */
#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/keyvalq_struct.h>

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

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
/* The daemon's result of a login from a device that has a session. */
constexpr int kLoggedInAlready = 6;
/* A log-out is announced as the end of a portal session, as the portal module's age-out is. */
constexpr const char *kOfflineTopic = "auth.user.offline", *kLogoutType = "portal";

std::string body_of(evhttp_request *req)
{
	evbuffer *in = evhttp_request_get_input_buffer(req);
	std::string body(evbuffer_get_length(in), '\0');
	evbuffer_copyout(in, &body[0], body.size());
	return body;
}

/* The guest's language, from its browser's Accept-Language. */
Lang lang_of(evhttp_request *req)
{
	return pick_lang(evhttp_find_header(evhttp_request_get_input_headers(req), "Accept-Language"));
}

/* The guest's form fields; false (and answered) when the post is not a form. */
bool read_form(evhttp_request *req, Lang l, const char *posted, Fields *f)
{
	if (evhttp_request_get_command(req) != EVHTTP_REQ_POST) {
		send_page(req, 405, "Method Not Allowed", error_page(l, say(l, posted)));
		return false;
	}
	const char *type = evhttp_find_header(evhttp_request_get_input_headers(req), "Content-Type");
	if (!type || strncasecmp(type, "application/x-www-form-urlencoded", 33) != 0) {
		send_page(req, 415, "Unsupported Media Type",
			  error_page(l, say(l, "The form must be sent as application/x-www-form-urlencoded.")));
		return false;
	}
	if (!parse_fields(body_of(req), "&", f)) {
		send_page(req, HTTP_BADREQUEST, "Bad Request", error_page(l, say(l, "The form is not well encoded.")));
		return false;
	}
	return true;
}

void refuse(evhttp_request *req, Lang l, const std::string &why)
{
	send_page(req, HTTP_BADREQUEST, "Bad Request", error_page(l, why));
}

Outcome login_outcome(Lang l, int code, Kind kind, const std::string &user)
{
	switch (code) {
	case 0:
		return {true, kind == Kind::account ? say(l, "Welcome, {}. You are logged in.", {user})
						    : say(l, "You are logged in.")};
	case 1: return {false, say(l, "The login timed out.")};
	case 2: return {false, say(l, "The gateway could not record the login.")};
	case 3:
		return {false, kind == Kind::account ? say(l, "Wrong user name or password for {}.", {user})
						     : say(l, "The login was refused.")};
	case 4: return {false, say(l, "The account has expired.")};
	case 5:
		return {false, kind == Kind::email ? say(l, "This code has been used as often as it may.")
						   : say(l, "The account has as many users online as it allows.")};
	/* when its session cannot be shown: the row went meanwhile, or is another MAC's */
	case kLoggedInAlready: return {false, say(l, "This device is logged in already.")};
	case 7: return {false, say(l, "The code is wrong or has expired.")};
	default: return {false, say(l, "The login failed (result {}).", {std::to_string(code)})};
	}
}

Outcome code_outcome(Lang l, const std::string &data, Kind kind, const std::string &to)
{
	/* "test~to~result~tag" */
	size_t a = data.find('~'), b = a == std::string::npos ? a : data.find('~', a + 1);
	int result = b == std::string::npos ? -1 : atoi(data.c_str() + b + 1);
	switch (result) {
	case 0: return {true, say(l, "A code was sent to {}.", {to})};
	case 1:
		return {false, say(l, kind == Kind::sms ? "The SMS gateway did not answer; please try again."
							: "The mail server did not answer; please try again.")};
	case 3: return {false, say(l, "Enough codes were sent to {} for this hour; please use the last one.", {to})};
	case 4: return {false, say(l, "The device is sending many codes just now; please try again in a minute.")};
	default: return {false, say(l, "The code could not be sent to {}.", {to})};
	}
}

/* The status page of session `s`, of its portal or else of `portal_id`; `outcome` above it when given. */
void send_status(evhttp_request *req, Lang l, const GuestSession &s, int portal_id, const Outcome *outcome = nullptr)
{
	Portal p;
	int id = s.online && s.portal_id ? s.portal_id : portal_id;
	if (id)
		find_portal(id, &p);
	send_page(req, HTTP_OK, "OK", status_page(l, p, Status{s.online, s.seconds_left}, outcome));
}

/* The address of the device that the guest's connection reached; "" when unknown. */
std::string local_address(evhttp_request *req)
{
	bufferevent *bev = evhttp_connection_get_bufferevent(evhttp_request_get_connection(req));
	sockaddr_in sa{};
	socklen_t len = sizeof(sa);
	char text[INET_ADDRSTRLEN] = "";
	if (!bev || getsockname(bufferevent_getfd(bev), reinterpret_cast<sockaddr *>(&sa), &len) != 0 ||
	    sa.sin_family != AF_INET || !inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text)))
		return "";
	return text;
}

int result_code(const std::string &data)
{
	char *end = nullptr;
	long code = strtol(data.c_str(), &end, 10);
	return end != data.c_str() && *end == '~' ? static_cast<int>(code) : -1;
}

Outcome no_answer(Lang l) { return {false, say(l, "The gateway gave no answer in time; please try again.")}; }

/* Where the daemon's redirect server listens: it sends a guest to its own portal's login page. */
constexpr int kRedirectPort = 4433;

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
	Lang l = lang_of(req);
	evhttp_cmd_type cmd = evhttp_request_get_command(req);
	if (cmd != EVHTTP_REQ_GET && cmd != EVHTTP_REQ_HEAD) {
		send_page(req, 405, "Method Not Allowed", error_page(l, say(l, "The login page is only read.")));
		return;
	}
	const char *query = evhttp_uri_get_query(evhttp_request_get_evhttp_uri(req));
	Fields q;
	if (!parse_fields(query ? query : "", "&?", &q))
		return refuse(req, l, say(l, "The address of the page is not well encoded."));
	int id = portal_id(field(q, "ID"));
	if (!id)
		return refuse(req, l, say(l, "The address of the page names no portal (ID=n)."));
	Portal p;
	if (find_portal(id, &p) == Found::no_row) {
		send_page(req, HTTP_NOTFOUND, "Not Found",
			  error_page(l, say(l, "There is no portal {}.", {std::to_string(id)})));
		return;
	}
	/* A guest online has nothing to log in to: it sees its session instead. */
	std::string ip = peer_address(req);
	GuestSession s = session_of_guest(ip, mac_of(ip));
	if (s.online)
		return send_status(req, l, s, id);
	send_page(req, HTTP_OK, "OK", login_page(l, p, continue_url(field(q, "data"))));
}

void on_login(evhttp_request *req, void *arg)
{
	auto *server = static_cast<Server *>(arg);
	Lang l = lang_of(req);
	Fields f;
	if (!read_form(req, l, "Logins and code requests are posted.", &f))
		return;
	std::string ip = peer_address(req), mac = mac_of(ip);
	if (mac.empty())
		return refuse(req, l, say(l, "The gateway does not know this device's MAC address."));
	std::string tag = server->waits.new_tag();
	Built b = build_login(f, mac, ip, tag);
	if (!b.error.empty())
		return refuse(req, l, b.error);

	Kind kind = kind_of(field(f, "kind"));
	std::string user = field(f, "user"), data = continue_url(field(f, "data"));
	int id = portal_id(field(f, "ID"));
	printf("websrv: login kind=%s portal=%d ip=%s mac=%s\n", kind_name(kind), id, ip.c_str(), mac.c_str());
	fflush(stdout);
	auto answer = [l, kind, user, data, id, ip, mac](evhttp_request *r, const std::string *notified) {
		int code = notified ? result_code(*notified) : -1;
		printf("websrv: login result %s\n", notified ? notified->substr(0, notified->find('~')).c_str() : "none");
		fflush(stdout);
		GuestSession s;
		/* logged in already: the session it has */
		if (code == kLoggedInAlready && (s = session_of_guest(ip, mac)).online)
			return send_status(r, l, s, id);
		Outcome o = notified ? login_outcome(l, code, kind, user) : no_answer(l);
		send_page(r, HTTP_OK, "OK", result_page(l, o, data, id, data));
	};
	if (!server->waits.add(tag, kLoginResult, kLoginTagField, req, answer))
		return send_page(req, HTTP_INTERNAL, "Internal Server Error",
				 error_page(l, say(l, "The login cannot wait.")));
	if (evbus_publish(b.topic.c_str(), b.payload.c_str(), static_cast<unsigned>(b.payload.size() + 1)) != 0)
		server->waits.notify(kLoginResult, "1~" + tag + "~" + std::to_string(id));
}

void on_code(evhttp_request *req, void *arg)
{
	auto *server = static_cast<Server *>(arg);
	Lang l = lang_of(req);
	Fields f;
	if (!read_form(req, l, "Logins and code requests are posted.", &f))
		return;
	std::string tag = server->waits.new_tag();
	Built b = build_code_job(f, tag);
	if (!b.error.empty())
		return refuse(req, l, b.error);

	Kind kind = kind_of(field(f, "kind"));
	int id = portal_id(field(f, "ID"));
	std::string to = contact_of(f), data = continue_url(field(f, "data"));
	printf("websrv: code request kind=%s portal=%d\n", kind_name(kind), id);
	fflush(stdout);
	Fields kept{{kind == Kind::sms ? "phone" : "email", to}};
	auto answer = [l, kind, to, data, id, kept](evhttp_request *r, const std::string *notified) {
		Outcome o = notified ? code_outcome(l, *notified, kind, to) : no_answer(l);
		Portal p;
		find_portal(id, &p);
		send_page(r, HTTP_OK, "OK", login_page(l, p, data, kept, &o));
	};
	const char *msg = kind == Kind::sms ? kSmsResult : kEmailResult;
	if (!server->waits.add(tag, msg, kCodeTagField, req, answer))
		return send_page(req, HTTP_INTERNAL, "Internal Server Error",
				 error_page(l, say(l, "The request cannot wait.")));
	if (evbus_publish(b.topic.c_str(), b.payload.c_str(), static_cast<unsigned>(b.payload.size() + 1)) != 0)
		server->waits.notify(msg, "0~" + to + "~2~" + tag);
}

void on_status(evhttp_request *req, void *)
{
	Lang l = lang_of(req);
	evhttp_cmd_type cmd = evhttp_request_get_command(req);
	if (cmd != EVHTTP_REQ_GET && cmd != EVHTTP_REQ_HEAD) {
		send_page(req, 405, "Method Not Allowed", error_page(l, say(l, "The login page is only read.")));
		return;
	}
	std::string ip = peer_address(req);
	send_status(req, l, session_of_guest(ip, mac_of(ip)), 0);
}

void on_logout(evhttp_request *req, void *arg)
{
	auto *server = static_cast<Server *>(arg);
	Lang l = lang_of(req);
	if (evhttp_request_get_command(req) != EVHTTP_REQ_POST) {
		send_page(req, 405, "Method Not Allowed", error_page(l, say(l, "Log-outs are posted.")));
		return;
	}
	/* A page of another site may not end the guest's session through its browser. */
	evkeyvalq *headers = evhttp_request_get_input_headers(req);
	const char *origin = evhttp_find_header(headers, "Origin"), *host = evhttp_find_header(headers, "Host");
	if (origin && (!host || std::string(origin) != std::string("http://") + host)) {
		send_page(req, 403, "Forbidden", error_page(l, say(l, "The log-out came from another site.")));
		return;
	}
	/* Only its own session: the one at the connection's address, of the MAC behind it. */
	std::string ip = peer_address(req), mac = mac_of(ip);
	GuestSession s = session_of_guest(ip, mac);
	if (!s.online)
		return send_status(req, l, s, 0);
	/* as a kick ends it: the daemon's offline announcement, "type~user~MAC~IP" */
	std::string payload = std::string(kLogoutType) + "~XXX~" + s.mac + "~" + ip;
	printf("websrv: logout portal=%d ip=%s mac=%s\n", s.portal_id, ip.c_str(), s.mac.c_str());
	fflush(stdout);
	int portal = s.portal_id;
	auto gone = [ip, mac]() { return !session_of_guest(ip, mac).online; };
	auto answer = [l, ip, mac, portal](evhttp_request *r, const std::string *done) {
		GuestSession now = session_of_guest(ip, mac);
		Outcome o = done ? Outcome{true, say(l, "You are logged out.")}
				 : Outcome{false, say(l, "The gateway did not end the session in time; please try again.")};
		printf("websrv: logout %s\n", done ? "done" : "not done in time");
		fflush(stdout);
		send_status(r, l, now, portal, &o);
	};
	if (!server->waits.add_until(req, gone, answer))
		return send_page(req, HTTP_INTERNAL, "Internal Server Error",
				 error_page(l, say(l, "The request cannot wait.")));
	evbus_publish(kOfflineTopic, payload.c_str(), static_cast<unsigned>(payload.size() + 1));
}

void on_root(evhttp_request *req, void *)
{
	Lang l = lang_of(req);
	std::string ip = peer_address(req);
	GuestSession s = session_of_guest(ip, mac_of(ip));
	std::string here = local_address(req);
	if (s.online || here.empty())
		return send_status(req, l, s, 0);
	/* the redirect server knows the guest's portal and sends it on to its login page */
	std::string to = "http://" + here + ":" + std::to_string(kRedirectPort) + "/";
	evhttp_add_header(evhttp_request_get_output_headers(req), "Location", to.c_str());
	send_page(req, 302, "Found", status_page(l, Portal{}, Status{}));
}

} // namespace websrv
