/* The daemon's notifications: recorded for tests and users, then handed to the request that waits for them. */
#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <cjson/cJSON.h>

#include "fw_root.h"
#include "gateway/websrv/server.h"
#include "gateway/websrv/websrv.h"

namespace websrv {

namespace {

std::string query_field(const evkeyvalq *query, const char *name)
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

/* One line a notification, flushed at once: tests and users read the file while it grows. */
bool record(Server *server, const std::string &line)
{
	if (!server->record)
		server->record.reset(fopen(fw_path(std::string(kRecordPath)).c_str(), "a"));
	FILE *f = server->record.get();
	if (f && fputs(line.c_str(), f) >= 0 && fputc('\n', f) != EOF && fflush(f) == 0)
		return true;
	server->record.reset();
	return false;
}

void reply_text(evhttp_request *req, const char *body)
{
	std::unique_ptr<evbuffer, void (*)(evbuffer *)> buf(evbuffer_new(), evbuffer_free);
	if (!buf) {
		evhttp_send_error(req, HTTP_INTERNAL, nullptr);
		return;
	}
	evbuffer_add(buf.get(), body, strlen(body));
	evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "text/plain");
	evhttp_send_reply(req, HTTP_OK, "OK", buf.get());
}

/* The daemon posts from the loopback address; a guest must not fake its results. */
bool from_loopback(const std::string &peer)
{
	in_addr a{};
	return inet_pton(AF_INET, peer.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

} // namespace

void on_local_msg(evhttp_request *req, void *arg)
{
	auto *server = static_cast<Server *>(arg);
	evhttp_cmd_type cmd = evhttp_request_get_command(req);
	if (cmd != EVHTTP_REQ_GET && cmd != EVHTTP_REQ_POST) {
		evhttp_send_error(req, 405, "Method Not Allowed");
		return;
	}
	char *peer_addr = nullptr;
	ev_uint16_t peer_port = 0;
	evhttp_connection_get_peer(evhttp_request_get_connection(req), &peer_addr, &peer_port);
	if (!peer_addr || !from_loopback(peer_addr)) {
		evhttp_send_error(req, 403, "Forbidden");
		return;
	}
	const char *query_text = evhttp_uri_get_query(evhttp_request_get_evhttp_uri(req));
	evkeyvalq query = {};
	if (query_text && evhttp_parse_query_str(query_text, &query) != 0) {
		evhttp_clear_headers(&query);
		evhttp_send_error(req, HTTP_BADREQUEST, nullptr);
		return;
	}
	std::unique_ptr<cJSON, void (*)(cJSON *)> obj(cJSON_CreateObject(), cJSON_Delete);
	std::string peer = std::string(peer_addr) + ":" + std::to_string(peer_port);
	std::string msg = query_field(&query, "msg"), data = query_field(&query, "data");
	evhttp_clear_headers(&query);
	bool built = obj && cJSON_AddStringToObject(obj.get(), "peer", peer.c_str()) &&
		     cJSON_AddStringToObject(obj.get(), "method", method_name(cmd)) &&
		     cJSON_AddStringToObject(obj.get(), "msg", msg.c_str()) &&
		     cJSON_AddStringToObject(obj.get(), "data", data.c_str());
	std::unique_ptr<char, void (*)(void *)> line(built ? cJSON_PrintUnformatted(obj.get()) : nullptr, free);
	if (!line || !record(server, line.get())) {
		fprintf(stderr, "websrv: cannot record a request\n");
		evhttp_send_error(req, HTTP_INTERNAL, nullptr);
		return;
	}
	printf("websrv: localMsg msg=%s data=%s\n", msg.c_str(), data.c_str());
	fflush(stdout);
	reply_text(req, "0");
	server->waits.notify(msg, data);
}

} // namespace websrv
