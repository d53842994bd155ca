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
 * with its password hidden.
 */
int read_auth_record(const char *record, auth_info_t *info);
/* The record for a log line: its third field, the password or code, hidden. */
std::string masked_auth_record(const char *record);

#endif
