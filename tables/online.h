/* "auth-online": one row per authenticated user. */
#ifndef TABLES_ONLINE_H
#define TABLES_ONLINE_H

#include "dbapi_table.h"

enum {
	AUTH_OL_COL_TYPE = 0,
	AUTH_OL_COL_USER_ID,
	AUTH_OL_COL_USERNAME,
	AUTH_OL_COL_MAC,
	AUTH_OL_COL_IP,
	AUTH_OL_COL_INTF,
	AUTH_OL_COL_START_TIME,
	AUTH_OL_COL_LAST_CHECK,
	AUTH_OL_COL_PPP_NOTIFY,
	AUTH_OL_COL_WEB_AUTH_ID,
	OL_COL_NUM,
};

db_table_t *get_auth_ol_table(void);

/* Non-zero when the PPPoE server is on (setting "pppoeserver.info" starts with 1). */
int pppoes_is_enabled(void);

#endif
