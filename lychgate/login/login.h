/* Logins: the request, the decision and the results told to the web server. */
#ifndef LYCHGATE_LOGIN_H
#define LYCHGATE_LOGIN_H

#include <string>

#include "lychgate/lychgate.h"

/* 1 when the record is valid and its portal exists; fields read before a failure stay. */
int parse_auth_info(char *string, auth_info_t *info);
/* 1 when portal `auth_id` exists, with its seconds of access per login in *seconds. */
int get_portal_access_time(int auth_id, int *seconds);

/*
 * The login request record "type~user~password~MAC~IP~extra~portal id", as
 * the web server writes it: read with no store or socket touched.
 */
/*
 * 1 when `record` is well-formed: `info` then holds every field but the
 * portal's access time and the account (its portal is not looked up). Fields
 * read before a failure stay; a record whose fields cannot be read is logged
 * with its password hidden, unless `log_unreadable` is 0.
 */
int read_auth_record(const char *record, auth_info_t *info, int log_unreadable = 1);
/* The record for a log line: its third field, the password or code, hidden when it holds one. */
std::string masked_auth_record(const char *record);
/* The same for a portal page's login request, the record without its type: its second field. */
std::string masked_login_request(const char *request);

/* Bus handler of "auth.request.auth": decides the login, notifies the web server, syncs the mesh. */
void req_auth(const char *type, void *data, unsigned int len);
/* 1 when `username` and `password` match a cached account; sets `acct`. */
int check_password(auth_info_t *info);
/* The account checks, in order: password, expiry, online limit. */
auth_res_type_t check_acct_pwd(auth_info_t *info);
/* Online rows whose "ip" is `ip`. */
int user_is_online(const char *ip);
/* "vlan<vid>" of the first VLAN whose subnet holds `ip` (host byte order), else "br0". */
void guess_ifname_by_ip(int ip, char *ifname, int ifname_size);
/* Tells the web server the result of login `info` ("portal.auth.result"), its extra text encoded. */
void notify_login_result(int result, const auth_info_t *info);

/*
 * Result notifications to the local web server: a request to
 * "http://127.0.0.1/goform/localMsg?msg=MSG&data=..." through the plain
 * client's http_post() (no TLS library for a loopback post), its answer
 * logged under the module "prod" and freed; no retry. Any thread may call
 * either. notify_send_result() waits for at most the client's limits, on
 * the calling thread; notify_auth_result() hands the
 * request to the daemon's result poster thread, which posts the results in
 * the order given, and waits only while 1024 of them are still to be posted.
 * Text fields go into the URL as given: the caller percent-encodes the
 * guest-typed ones with url_encode(), so a value can add neither query
 * parameters nor '~' fields. A URL over 511 characters is cut, never in the
 * middle of a %XX escape; a login result's extra text is shortened instead,
 * between two UTF-8 characters, so the portal id after it always fits.
 */
/* data=RESULT~EXTRA~PORTAL_ID ("portal.auth.result") */
void notify_auth_result(const char *msg, int result, const char *extra, int portal_id);
/* data=IS_TEST~ADDRESS~RESULT~TAG ("auth.sms.result", "auth.email.result") */
void notify_send_result(const char *msg, int is_test, const char *address, int result, const char *tag);

#endif
