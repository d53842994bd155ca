/* "portal-auth": the portal definitions; a row's id is the portal's id. */
#ifndef TABLES_PORTAL_AUTH_H
#define TABLES_PORTAL_AUTH_H

#include "dbapi_table.h"

enum {
	PORTAL_COL_NAME = 0,
	PORTAL_COL_AUTH_TYPE,
	PORTAL_COL_PAGE_NAME,
	PORTAL_COL_EXPIRE_TIME,		/* hours of access per login */
	PORTAL_COL_SMS_PROVIDER,
	PORTAL_COL_SMS_NAME,
	PORTAL_COL_SMS_PWD,
	PORTAL_COL_SMS_KEY,
	PORTAL_COL_SMS_SECERCT,
	PORTAL_COL_SMS_CODE_TYPE,
	PORTAL_COL_SMS_URL,
	PORTAL_COL_SMS_CONTENT,
	PORTAL_COL_SMS_FAIL_CODE,
	PORTAL_COL_EMAIL_MAX_USER,
	PORTAL_COL_EMAIL_ACCOUNT,
	PORTAL_COL_EMAIL_PWD,
	PORTAL_COL_EMAIL_SERVER,
	PORTAL_COL_EMAIL_SSL,
	PORTAL_COL_EMAIL_PORT,
	PORTAL_COL_EMAIL_CONTENT,
	PORTAL_COL_NUM,
};

typedef enum {
	WEB_AUTH_TYPE_MIN = 0,
	WEB_AUTH_TYPE_PASSWORD = 1,
	WEB_AUTH_TYPE_NO_PASSWORD = 2,	/* one-click */
	WEB_AUTH_TYPE_SMS = 3,
	WEB_AUTH_TYPE_EMAIL = 4,
	WEB_AUTH_TYPE_MAX = 5,
} web_auth_type_t;

enum {
	SMS_PROVIDER_JXT = 1,
	SMS_PROVIDER_NEXMO = 2,
	SMS_PROVIDER_CUSTOM = 3,
	SMS_PROVIDER_MAX = 4,
};

db_table_t *get_portal_auth_table(void);

/*
 * Non-zero when the portal is on: the setting "portal.en" once the web
 * server has set "portal.auth.init", else whether any portal is defined.
 */
int portal_is_enable(void);
/* The "portal-type" of portal `id`; WEB_AUTH_TYPE_MIN when there is none. */
web_auth_type_t get_portal_auth_type(int id);
/* The portal page of a login kind; "" for no kind. A constant, never freed. */
char *get_portal_rd_url(web_auth_type_t auth_type);

#endif
