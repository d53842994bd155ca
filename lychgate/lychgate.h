/* Records, handles and operations shared by the units of the authentication daemon. */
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
enum { AUTH_TYPE_CHARS = 14, AUTH_NAME_CHARS = 32, AUTH_PASSWORD_CHARS = 32, AUTH_EXTRA_CHARS = 99 };

/* A login request, parsed from "type~user~password~MAC~IP~extra~portal id". */
typedef struct {
	char type[4 * AUTH_TYPE_CHARS + 1];
	char username[4 * AUTH_NAME_CHARS + 1];
	char password[4 * AUTH_PASSWORD_CHARS + 1];
	unsigned char mac_bin[6];
	char mac_str[18];		/* upper case */
	char ip_str[16];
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

/* 1 when the record is valid and its portal exists; fields read before a failure stay. */
int parse_auth_info(char *string, auth_info_t *info);
/* 1 when portal `auth_id` exists, with its seconds of access per login in *seconds. */
int get_portal_access_time(int auth_id, int *seconds);

/* The enabled accounts ("on" = 1) in the store's order; owns its rows. */
extern struct list_head acct_list;
/* The first account of acct_list named `name` (exact, case-sensitive), or NULL. */
db_row_t *cached_acct_by_name(const char *name);

/* Accounts and usage */
int acct_is_enabled(db_row_t *row);
int acct_reaches_online_limit(db_row_t *row);
void upd_used_time(void);
void kick_expired_accts(void);
void upd_account(const char *type, void *data, unsigned int len);
void del_account(const char *type, void *data, unsigned int len);
void auth_reset_accounts(const char *type, void *data, unsigned int len);
void reload_account(const char *type, void *data, unsigned int len);

/* Online users and kicks */
void kick_online_user(db_row_t *user);
void kick_by_username(const char *username);
void kick_by_acct_id(const char *type, void *data, unsigned int len);
void kick_by_intf(const char *type, void *data, unsigned int len);
void kick_by_type(const char *type, void *data, unsigned int len);
void user_online(const char *type, void *data, unsigned int len);
void user_offline(const char *type, void *data, unsigned int len);
void upd_online_users(const char *type, void *data, unsigned int len);
/*
 * Authorises every session's address in the module again, with what is
 * left of its access time; ends the sessions that ran out meanwhile. -1
 * when the module stopped answering (what is left stays for the next try).
 */
int reauthorise_online_users(void);
/* Indexes "auth-online" by the columns every announcement and login looks sessions up by. */
void index_online_lookups(void);
/* Copies "auth-online" to the mesh peers and makes them re-apply it. */
void sync_online_table(void);
/* Gives session `user` the address `ip`: in the table, the kernel and the connection limits. */
void move_online_user(db_row_t *user, const char *ip);

/* White list and per-user policy */
void auth_upd_white(const char *type, void *data, unsigned int len);
/* Appends the MACs of the clients that a host-name entry names, by host name then by remark. */
void auth_upd_hostname_white(std::vector<std::string> &macs, db_row_t *row);
void upd_hostname(const char *type, void *data, unsigned int len);
void upd_userip(const char *type, void *data, unsigned int len);
void upd_speed(const char *type, void *data, unsigned int len);
void upd_all_speed(const char *type, void *data, unsigned int len);
void set_qos_by_mac(const char *mac, int up, int down);
void add_conn_limit(const char *ip, int limit);
void del_conn_limit(const char *ip);

/* Logins */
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

/* SMS verification codes */
/* Bus handler of "auth.send.sms": queues the job "TAG~PHONE~PORTAL_ID~" for the SMS workers. */
void async_send_sms(const char *type, void *data, unsigned int len);
/*
 * Login of kind "sms": the phone number in `username`, the typed code in
 * `password` of an auth_info_t. 1 when accepted (the code is used up), 0
 * when refused, -1 when the code store failed; after 5 wrong codes for a
 * number its code is withdrawn. Bus loop only.
 */
int check_phone_code(void *arg);

/*
 * Result notifications to the local web server: a request to
 * "http://127.0.0.1/goform/localMsg?msg=MSG&data=..." through https_post(),
 * its answer logged under the module "prod" and freed; no retry. Any
 * thread may call either. notify_send_result() waits for at most the HTTPS
 * client's limits, on the calling thread; notify_auth_result() hands the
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

/* E-mail verification codes */
/* Bus handler of "auth.send.email": queues the send job "TAG~ADDRESS~PORTAL_ID" for the mail workers. */
void async_send_email(const char *type, void *data, unsigned int len);
/*
 * Login of kind "email": the address in `username`, the typed code in
 * `password` of an auth_info_t. AUTH_RES_OK (a share taken),
 * AUTH_RES_REACH_OL_LIMIT (code used up), AUTH_RES_VERIFY_CODE_ERR or
 * AUTH_RES_INTERNEL (the code store failed); after 5 wrong codes for an
 * address its code is deleted. Bus loop only.
 */
auth_res_type_t check_mail_code(void *arg);

/* Publishes a text message to module `module_id` on "api.<name>". */
void send_module_msg(unsigned int module_id, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
