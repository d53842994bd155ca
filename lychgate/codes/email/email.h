/* E-mail verification codes: the send job handler, one send's settings and results, the code store. */
#ifndef LYCHGATE_EMAIL_H
#define LYCHGATE_EMAIL_H

#include "lychgate/core/trace.h"
#include "lychgate/lychgate.h"
#include "prod_common_debug.h"

/*
 * Send results, as the web server is told them. 3 and 4 are refusals of
 * the send caps (send_limit.h): nothing was sent.
 */
enum {
	EMAIL_SUCCESS = 0,
	EMAIL_TIMEOUT = 1,
	EMAIL_FAILED = 2,
	EMAIL_ADDRESS_LIMIT = 3,	/* the address had "email.limit.address" codes in the last hour */
	EMAIL_DEVICE_LIMIT = 4,		/* the device sent "email.limit.device" codes in the last minute */
};

enum {
	EMAIL_CODE_LEN = 6,
	EMAIL_ADDR_CHARS = 63,
	EMAIL_TAG_CHARS = 99,
};

/* The settings of one send; each text holds at most one character less than its size. */
typedef struct {
	int ssl_enable;		/* non-zero: TLS from the first byte of the connection */
	int smtp_port;
	int user_max;		/* logins allowed per code; below 0 any number */
	char test_name[64];
	char user_name[64];	/* SMTP user name, also the sender address */
	char user_password[64];
	char smtp_server[64];
	char content[256];	/* the template, then the message text */
	char subject[256];
} PORTAL_MAIL_CFG_STRU;

/* Stores the code of `emailaddr` with `share_num` logins, replacing an older one. 1 on success. */
int email_save_code(const char *emailaddr, const char *code, int share_num);

/* Mails the message of `mail_info` to `emailaddr`: EMAIL_SUCCESS on the server's 250, else EMAIL_FAILED. */
int send_mail(PORTAL_MAIL_CFG_STRU *mail_info, const char *emailaddr);

/* A direct trace line of the e-mail units, in the daemon's trace layout. */
#define EMAIL_TRACE(fmt, ...) PTRACE_LINE(F_RED, fmt, ##__VA_ARGS__)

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

#endif
