/*
 * The page server's request handlers (libevent evhttp, one loop) and the
 * small helpers they share for answering.
 */
#ifndef WEBSRV_SERVER_H
#define WEBSRV_SERVER_H

#include <event2/http.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gateway/websrv/waits.h"

namespace websrv {

struct Server {
	Waits waits;
	/* The record of notifications, kept open between them; reopened after a failed write. */
	std::unique_ptr<FILE, int (*)(FILE *)> record{nullptr, fclose};
};

/* "/goform/localMsg": the daemon's notifications, from the device itself only. */
void on_local_msg(evhttp_request *req, void *server);
/* "/authManage/webpage_showpic.html": the login page. */
void on_login_page(evhttp_request *req, void *server);
/* "/portal/login" and "/portal/code": a guest's form posts. */
void on_login(evhttp_request *req, void *server);
void on_code(evhttp_request *req, void *server);
/* "/portal/status" and "/portal/logout": the asking guest's own session and its end. */
void on_status(evhttp_request *req, void *server);
void on_logout(evhttp_request *req, void *server);
/* "/": the status page of a guest online; any other is sent on to its login page. */
void on_root(evhttp_request *req, void *server);

void send_page(evhttp_request *req, int code, const char *reason, const std::string &html);
/* The peer's address text ("" when unknown). */
std::string peer_address(evhttp_request *req);

} // namespace websrv

#endif
