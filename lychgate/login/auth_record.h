/*
 * The login request record "type~user~password~MAC~IP~extra~portal id", as
 * the web server writes it: read with no store or socket touched.
 */
#ifndef LYCHGATE_AUTH_RECORD_H
#define LYCHGATE_AUTH_RECORD_H

#include <string>

#include "lychgate/lychgate.h"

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

#endif
