/*
 * websrv: stand-in for the firmware's local web server; see websrv.h for
 * what it answers and records. Usage: websrv [--port N]
 */
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

#include "fw_root.h"
#include "sim/websrv/websrv.h"

namespace websrv {

namespace {

/* Slow or oversized clients are dropped, never held on to. */
constexpr int kConnectionTimeoutSec = 10;
constexpr ev_ssize_t kMaxHead = 16 * 1024;
constexpr ev_ssize_t kMaxBody = 64 * 1024;

const char kUsage[] =
	"usage: websrv [--port N]\n"
	"Stand-in for the local web server on 127.0.0.1 (port 80 by default).\n"
	"Records each /goform/localMsg request, its query fields decoded, as a\n"
	"JSON line in $FW_ROOT/var/websrv/localmsg.jsonl.\n";

std::string field(const evkeyvalq *query, const char *name)
{
	const char *v = evhttp_find_header(query, name);
	return v ? v : "";
}

const char *method_name(evhttp_cmd_type cmd)
{
	switch (cmd) {
	case EVHTTP_REQ_GET:
		return "GET";
	case EVHTTP_REQ_POST:
		return "POST";
	default:
		return "OTHER";
	}
}

bool record(const std::string &line)
{
	std::string path = fw_path(std::string(kRecordPath));
	std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path.c_str(), "a"), fclose);
	return f && fputs(line.c_str(), f.get()) >= 0 && fputc('\n', f.get()) != EOF;
}

void reply(evhttp_request *req, int code, const char *reason, const char *body)
{
	std::unique_ptr<evbuffer, void (*)(evbuffer *)> buf(evbuffer_new(), evbuffer_free);
	if (!buf) {
		evhttp_send_error(req, HTTP_INTERNAL, nullptr);
		return;
	}
	evbuffer_add(buf.get(), body, strlen(body));
	evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "text/plain");
	evhttp_send_reply(req, code, reason, buf.get());
}

void on_local_msg(evhttp_request *req, void *)
{
	evhttp_cmd_type cmd = evhttp_request_get_command(req);
	if (cmd != EVHTTP_REQ_GET && cmd != EVHTTP_REQ_POST) {
		evhttp_send_error(req, 405, "Method Not Allowed");
		return;
	}
	const char *query_text = evhttp_uri_get_query(evhttp_request_get_evhttp_uri(req));
	evkeyvalq query = {};
	if (query_text && evhttp_parse_query_str(query_text, &query) != 0) {
		evhttp_clear_headers(&query);
		evhttp_send_error(req, HTTP_BADREQUEST, nullptr);
		return;
	}
	char *peer_addr = nullptr;
	ev_uint16_t peer_port = 0;
	evhttp_connection_get_peer(evhttp_request_get_connection(req), &peer_addr, &peer_port);

	std::unique_ptr<cJSON, void (*)(cJSON *)> obj(cJSON_CreateObject(), cJSON_Delete);
	std::string peer = std::string(peer_addr ? peer_addr : "?") + ":" + std::to_string(peer_port);
	std::string msg = field(&query, "msg"), data = field(&query, "data");
	evhttp_clear_headers(&query);
	bool built = obj && cJSON_AddStringToObject(obj.get(), "peer", peer.c_str()) &&
		     cJSON_AddStringToObject(obj.get(), "method", method_name(cmd)) &&
		     cJSON_AddStringToObject(obj.get(), "msg", msg.c_str()) &&
		     cJSON_AddStringToObject(obj.get(), "data", data.c_str());
	std::unique_ptr<char, void (*)(void *)> line(built ? cJSON_PrintUnformatted(obj.get()) : nullptr, free);
	if (!line || !record(line.get())) {
		fprintf(stderr, "websrv: cannot record a request\n");
		evhttp_send_error(req, HTTP_INTERNAL, nullptr);
		return;
	}
	printf("websrv: localMsg msg=%s data=%s\n", msg.c_str(), data.c_str());
	fflush(stdout);
	reply(req, HTTP_OK, "OK", "0");
}

// Answers each path without a handler of its own with 404.
void on_other(evhttp_request *req, void *) { evhttp_send_error(req, HTTP_NOTFOUND, nullptr); }

// Makes event_base_dispatch() return, so run() ends normally and its objects are released.
void on_stop(evutil_socket_t, short, void *base) { event_base_loopbreak(static_cast<event_base *>(base)); }

} // namespace

int run(int port)
{
	std::string dir = fw_path(std::string("/var/websrv"));
	mkdir(fw_path(std::string("/var")).c_str(), 0755);
	mkdir(dir.c_str(), 0755);

	std::unique_ptr<event_base, void (*)(event_base *)> base(event_base_new(), event_base_free);
	if (!base)
		return 1;
	std::unique_ptr<evhttp, void (*)(evhttp *)> http(evhttp_new(base.get()), evhttp_free);
	if (!http)
		return 1;
	evhttp_set_timeout(http.get(), kConnectionTimeoutSec);
	evhttp_set_max_headers_size(http.get(), kMaxHead);
	evhttp_set_max_body_size(http.get(), kMaxBody);
	evhttp_set_allowed_methods(http.get(), EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD);
	evhttp_set_cb(http.get(), "/goform/localMsg", on_local_msg, nullptr);
	evhttp_set_gencb(http.get(), on_other, nullptr);
	if (evhttp_bind_socket(http.get(), "127.0.0.1", static_cast<ev_uint16_t>(port)) != 0) {
		fprintf(stderr, "websrv: cannot listen on 127.0.0.1:%d\n", port);
		return 1;
	}

	std::unique_ptr<event, void (*)(event *)> term(evsignal_new(base.get(), SIGTERM, on_stop, base.get()),
						      event_free);
	std::unique_ptr<event, void (*)(event *)> intr(evsignal_new(base.get(), SIGINT, on_stop, base.get()),
						      event_free);
	if (!term || !intr || evsignal_add(term.get(), nullptr) != 0 || evsignal_add(intr.get(), nullptr) != 0)
		return 1;
	printf("websrv: listening on 127.0.0.1:%d\n", port);
	fflush(stdout);
	event_base_dispatch(base.get());
	return 0;
}

} // namespace websrv

int main(int argc, char **argv)
{
	int port = 80;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--help" || a == "-h") {
			fputs(websrv::kUsage, stdout);
			return 0;
		}
		char *end = nullptr;
		long n = a == "--port" && i + 1 < argc ? strtol(argv[++i], &end, 10) : 0;
		if (!end || *end || n <= 0 || n > 65535) {
			fputs(websrv::kUsage, stderr);
			return 1;
		}
		port = static_cast<int>(n);
	}
	signal(SIGPIPE, SIG_IGN);
	return websrv::run(port);
}
