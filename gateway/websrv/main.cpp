/*
 * websrv: stand-in for the firmware's local web server; see websrv.h for
 * what it answers, publishes and records.
 */
#include <arpa/inet.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fw_cmdline.h"
#include "fw_root.h"
#include "platform/util/guest_conns.h"
#include "gateway/websrv/guest_caps.h"
#include "gateway/websrv/server.h"
#include "gateway/websrv/websrv.h"

namespace websrv {

namespace {

/* Slow or oversized clients are dropped, never held on to. */
constexpr int kConnectionTimeoutSec = 10;
constexpr ev_ssize_t kMaxHead = 16 * 1024;
constexpr ev_ssize_t kMaxBody = 64 * 1024;
constexpr int kDefaultWaitSec = 10;
constexpr int kDefaultGuestConns = 64;
constexpr int kMaxConns = 4096;
/* Descriptors kept for the record, the bus and the tables. */
constexpr size_t kOwnDescriptors = 64;
constexpr int kBacklog = 1024;

const char kUsage[] =
	"usage: websrv [--port N] [--wait SECONDS] [--guest-conns N] [--conns N]\n"
	"Stand-in for the local web server: answers on every address of the\n"
	"device, port 80 by default.\n"
	"  /goform/localMsg   the daemon's result notifications, from the device's\n"
	"                     loopback only; each is recorded, its query fields decoded,\n"
	"                     as a JSON line in $FW_ROOT/var/websrv/localmsg.jsonl\n"
	"  /authManage/webpage_showpic.html?ID=n[&data=URL][&rd=n]\n"
	"                     the login page of portal n (\"portal-auth\" row n): the forms\n"
	"                     of its login kind (all four when the table cannot be read)\n"
	"  /portal/code       POST ID, kind=sms|email, phone|email: publishes the\n"
	"                     \"auth.send.sms\" or \"auth.send.email\" job and shows the page\n"
	"                     again with the outcome the daemon notifies\n"
	"  /portal/login      POST ID, kind=onekey|account|sms|email, user, password,\n"
	"                     phone, email, code, data: publishes \"portal.request.auth\"\n"
	"                     with the guest's IP and MAC and shows the result the\n"
	"                     daemon notifies, linking on to data (http/https only)\n"
	"  /portal/status     the asking guest's session and its time left\n"
	"  /portal/logout     POST: ends the asking guest's own session (its address\n"
	"                     and MAC) with \"auth.user.offline\", as a kick does\n"
	"  /                  the status page online, else a 302 to the redirect server\n"
	"Pages speak the browser's language (Accept-Language: English, Chinese).\n"
	"Each login or code request waits at most --wait seconds (10) for its\n"
	"notification; none is a failed result. Fields beyond the login record's\n"
	"limits or holding \"~\" or control characters are refused and nothing is\n"
	"published; heads over 16 KiB and bodies over 64 KiB are refused (413).\n"
	"Passwords and codes are never logged.\n"
	"One guest address holds at most --guest-conns connections (64), all\n"
	"together at most --conns (4096, fewer when the descriptor limit less 64\n"
	"is lower); at a cap the oldest connection that has sent nothing is\n"
	"closed for the newcomer (a guest at its cap or its fair share gives up\n"
	"its own), and with none such the newcomer is refused.\n";

void on_other(evhttp_request *req, void *) { evhttp_send_error(req, HTTP_NOTFOUND, nullptr); }

void on_stop(evutil_socket_t, short, void *base) { event_base_loopbreak(static_cast<event_base *>(base)); }

bool number_arg(const char *text, long max, int *out)
{
	char *end = nullptr;
	long n = strtol(text, &end, 10);
	if (end == text || *end || n <= 0 || n > max)
		return false;
	*out = static_cast<int>(n);
	return true;
}

} // namespace

struct Caps {
	int per_guest = kDefaultGuestConns;
	int total = kMaxConns;
};

int run(int port, int wait_s, const Caps &caps)
{
	std::string dir = fw_path(std::string("/var/websrv"));
	mkdir(fw_path(std::string("/var")).c_str(), 0755);
	mkdir(dir.c_str(), 0755);

	std::unique_ptr<event_base, void (*)(event_base *)> base(event_base_new(), event_base_free);
	if (!base)
		return 1;
	Server server{Waits(base.get(), wait_s)};
	std::unique_ptr<evhttp, void (*)(evhttp *)> http(evhttp_new(base.get()), evhttp_free);
	if (!http)
		return 1;
	/* A guest waiting for its result keeps its connection until the wait ends. */
	evhttp_set_timeout(http.get(), std::max(kConnectionTimeoutSec, wait_s + 5));
	evhttp_set_max_headers_size(http.get(), kMaxHead);
	evhttp_set_max_body_size(http.get(), kMaxBody);
	evhttp_set_allowed_methods(http.get(), EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD);
	evhttp_set_cb(http.get(), "/goform/localMsg", on_local_msg, &server);
	evhttp_set_cb(http.get(), "/authManage/webpage_showpic.html", on_login_page, &server);
	evhttp_set_cb(http.get(), "/portal/login", on_login, &server);
	evhttp_set_cb(http.get(), "/portal/code", on_code, &server);
	evhttp_set_cb(http.get(), "/portal/status", on_status, &server);
	evhttp_set_cb(http.get(), "/portal/logout", on_logout, &server);
	evhttp_set_cb(http.get(), "/", on_root, &server);
	evhttp_set_gencb(http.get(), on_other, nullptr);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(port));
	/* evhttp frees it with the server */
	evconnlistener *listener = evconnlistener_new_bind(
		base.get(), nullptr, nullptr, LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC, kBacklog,
		reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
	if (!listener || !evhttp_bind_listener(http.get(), listener)) {
		if (listener)
			evconnlistener_free(listener);
		fprintf(stderr, "websrv: cannot listen on port %d\n", port);
		return 1;
	}
	size_t total = std::min(static_cast<size_t>(caps.total), fwutil::descriptor_budget(kOwnDescriptors));
	GuestCaps guest_caps(base.get(), http.get(), listener, static_cast<size_t>(caps.per_guest), total);
	if (!guest_caps.ok())
		return 1;

	std::unique_ptr<event, void (*)(event *)> term(evsignal_new(base.get(), SIGTERM, on_stop, base.get()),
						      event_free);
	std::unique_ptr<event, void (*)(event *)> intr(evsignal_new(base.get(), SIGINT, on_stop, base.get()),
						      event_free);
	if (!term || !intr || evsignal_add(term.get(), nullptr) != 0 || evsignal_add(intr.get(), nullptr) != 0)
		return 1;
	printf("websrv: listening on *:%d\n", port);
	fflush(stdout);
	event_base_dispatch(base.get());
	return 0;
}

} // namespace websrv

int main(int argc, char **argv)
{
	int port = 80, wait_s = websrv::kDefaultWaitSec;
	websrv::Caps caps;
	for (int i = 1; i < argc; i += 2) {
		std::string a = argv[i];
		if (a == "--help" || a == "-h") {
			fputs(websrv::kUsage, stdout);
			return 0;
		}
		if (a == "--version")
			return fw_print_version("websrv");
		bool ok = i + 1 < argc && ((a == "--port" && websrv::number_arg(argv[i + 1], 65535, &port)) ||
					   (a == "--wait" && websrv::number_arg(argv[i + 1], 3600, &wait_s)) ||
					   (a == "--guest-conns" &&
					    websrv::number_arg(argv[i + 1], websrv::kMaxConns, &caps.per_guest)) ||
					   (a == "--conns" && websrv::number_arg(argv[i + 1], websrv::kMaxConns, &caps.total)));
		if (!ok) {
			bool known = a == "--port" || a == "--wait" || a == "--guest-conns" || a == "--conns";
			fw_bad_argument("websrv", known && i + 1 < argc ? argv[i + 1] : argv[i]);
			fputs(websrv::kUsage, stderr);
			return 2;
		}
	}
	signal(SIGPIPE, SIG_IGN);
	return websrv::run(port, wait_s, caps);
}
