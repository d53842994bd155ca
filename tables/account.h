/* "auth-account": guest accounts for password logins. */
#ifndef TABLES_ACCOUNT_H
#define TABLES_ACCOUNT_H

#include "dbapi_table.h"

enum {
	AUTH_ACCT_COL_ENABLED = 0,
	AUTH_ACCT_COL_USERNAME,
	AUTH_ACCT_COL_PASSWORD,
	AUTH_ACCT_COL_REMARK,
	AUTH_ACCT_COL_PERIOD_TYPE,
	AUTH_ACCT_COL_PERIOD,
	AUTH_ACCT_COL_ONLINE_LIMIT,
	AUTH_ACCT_COL_CONNECT_LIMIT,
	AUTH_ACCT_COL_UP_SPEED,
	AUTH_ACCT_COL_DOWN_SPEED,
	AUTH_ACCT_COL_USED_TIME,
	AUTH_ACCT_COL_NUM,
};

enum {
	AUTH_ACCT_PERIOD_TYPE_FOREVER = 1,
	AUTH_ACCT_PERIOD_TYPE_PERIOD = 2,	/* "period": hours of use */
	AUTH_ACCT_PERIOD_TYPE_EXPIRY = 3,	/* "period": last valid day, Y-M-D */
};

db_table_t *get_auth_acct_table(void);

/*
 * Non-zero when the account (its row values by column) has run out: an
 * EXPIRY account the day after its date, a PERIOD account once its used
 * seconds reach its hours. A NULL array is not expired.
 */
int auth_acct_is_expired(db_val_t *values);

#endif
