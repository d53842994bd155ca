/* The table handles and the login records that the daemon's components share. */
#ifndef LYCHGATE_H
#define LYCHGATE_H

#include <string>
#include <vector>

#include "dbapi_table.h"
#include "list.h"

/* Filled by initialize(), never closed; used directly by every unit. */
extern db_table_t *g_acct_tb;		/* "auth-account" */
extern db_table_t *g_online_tb;		/* "auth-online" */
extern db_table_t *g_white_tb;		/* "auth-white" */
extern db_table_t *g_smsuser_tb;	/* "auth-smsuser" */
extern db_table_t *g_emailuser_tb;	/* "auth-email" */

/* Limits of the login request's text fields, in characters (of UTF-8, up to 4 bytes each). */
enum {
	AUTH_TYPE_CHARS = 14,
	AUTH_NAME_CHARS = 32,
	AUTH_PASSWORD_CHARS = 32,
	AUTH_MAC_CHARS = 17,
	AUTH_IP_CHARS = 15,
	AUTH_EXTRA_CHARS = 99
};

/* A login request, parsed from "type~user~password~MAC~IP~extra~portal id". */
typedef struct {
	char type[4 * AUTH_TYPE_CHARS + 1];
	char username[4 * AUTH_NAME_CHARS + 1];
	char password[4 * AUTH_PASSWORD_CHARS + 1];
	unsigned char mac_bin[6];
	char mac_str[AUTH_MAC_CHARS + 1];		/* upper case */
	char ip_str[AUTH_IP_CHARS + 1];
	int ip_bin;			/* host byte order */
	int expire_time;		/* seconds of access of the portal */
	char extra_info[4 * AUTH_EXTRA_CHARS + 1];	/* the requester's, returned in the result */
	db_row_t *acct;			/* the account's row in acct_list; not owned */
	int auth_id;			/* the "portal-auth" row */
} auth_info_t;

typedef enum {
	AUTH_RES_OK = 0,
	AUTH_RES_TIEOUT = 1,
	AUTH_RES_INTERNEL = 2,		/* storing the online row, or reading or using a code, failed */
	AUTH_RES_PWD_ERR = 3,		/* also: invalid request, unknown portal, disabled account */
	AUTH_RES_EXPIRED = 4,
	AUTH_RES_REACH_OL_LIMIT = 5,
	AUTH_RES_ONLINE = 6,		/* the IP address is already online */
	AUTH_RES_VERIFY_CODE_ERR = 7,
	AUTH_RES_NUM = 8,
} auth_res_type_t;

/* Publishes a text message to module `module_id` on "api.<name>". */
void send_module_msg(unsigned int module_id, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
