/*
 * The local web server's stand-in and what it leaves for tests and users.
 *
 * It answers on every address of the device, port 80 (or --port): guests
 * reach it at the portal address and the LAN address, the daemon notifies
 * it on 127.0.0.1.
 *
 * Every request for "/goform/localMsg" (GET or POST) from a loopback
 * address is answered "200 OK" with the body "0" and appended, as one JSON
 * object a line, to kRecordPath under the device root:
 *   {"peer":"127.0.0.1:PORT","method":"POST","msg":TEXT,"data":TEXT}
 * where msg and data are the query fields decoded as every web server does
 * (%XX to the byte, '+' to a space); a missing field is an empty text.
 * The peer's port tells one connection from another. From any other
 * address it is refused (403), so a guest cannot fake a result.
 *
 * The login page "/authManage/webpage_showpic.html?ID=n" (the redirect's
 * "data" and "rd" may follow, after '&' or '?') shows the forms of portal
 * n's login kind: ids "onekey-form", "account-form" (inputs "user",
 * "password"), "sms-form" (input "phone", code button "sms-code", input
 * "code"), "email-form" (input "email", "email-code", "code"); each submit
 * button is "<kind>-submit". The forms post to "/portal/login", the code
 * buttons to "/portal/code" (fields "ID", "kind", "user", "password",
 * "phone", "email", "code", "data"). A login publishes "portal.request.auth"
 * (user~password~MAC~IP~tag~ID, the MAC from the neighbour table), a code
 * request "auth.send.sms" (tag~phone~ID~) or "auth.send.email"
 * (tag~email~ID); the tag, fresh for each request, finds the daemon's
 * notification of it. The answer is a page whose element id "result" has
 * class "ok" or "failed" and the outcome in words; a successful login links
 * (id "continue") to its "data" URL when that is http or https, without the
 * scheme's default port, and to the status page (id "status").
 *
 * A guest online (an "auth-online" row at its address, of its MAC) that
 * opens the login page, logs in again or opens "/portal/status" sees the
 * status page: id "state", its time left (id "time-left") and a log-out
 * form ("logout-form", button "logout-submit") that posts to
 * "/portal/logout" (refused, 403, when its Origin is not the Host's own
 * page). The log-out publishes "auth.user.offline"
 * (portal~XXX~MAC~IP) for the connection's own address and answers once
 * the row is gone, or after the wait. "/" shows the status page to a
 * guest online and sends any other to the redirect server on 4433 of the
 * address it reached, which sends it to its portal's login page.
 *
 * The pages speak English or Chinese, by the Accept-Language header, and
 * show the title and welcome text ("content") of the portal's
 * "portal-board" page.
 */
#ifndef WEBSRV_H
#define WEBSRV_H

namespace websrv {

constexpr const char *kRecordPath = "/var/websrv/localmsg.jsonl";

} // namespace websrv

#endif
