/*
 * The local web server's stand-in and what it leaves for tests and users.
 *
 * It answers on 127.0.0.1 port 80 (or --port). Every request for
 * "/goform/localMsg" (GET or POST) is answered "200 OK" with the body "0"
 * and appended, as one JSON object a line, to kRecordPath under the device
 * root:
 *   {"peer":"127.0.0.1:PORT","method":"POST","msg":TEXT,"data":TEXT}
 * where msg and data are the query fields decoded as every web server does
 * (%XX to the byte, '+' to a space); a missing field is an empty text.
 * The peer's port tells one connection from another. Other paths get 404.
 */
#ifndef WEBSRV_H
#define WEBSRV_H

namespace websrv {

constexpr const char *kRecordPath = "/var/websrv/localmsg.jsonl";

} // namespace websrv

#endif
