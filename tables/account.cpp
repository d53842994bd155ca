/*
 * Describes the guest account table and decides whether an account's time is up. The check works
 * on a row's values alone, indexed by the same column constants as the table, and opens no table
 * itself.
 */
#include "tables/account.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysutil.h"
#include "tables/table_open.h"

db_table_t *get_auth_acct_table(void)
{
	static db_table_t table;
	static const db_col_t cols[] = {
		{AUTH_ACCT_COL_ENABLED, "on", DB_COL_INT, 0, 0},
		{AUTH_ACCT_COL_USERNAME, "name", DB_COL_STR, 1, 32},
		{AUTH_ACCT_COL_PASSWORD, "password", DB_COL_STR, 0, 32},
		{AUTH_ACCT_COL_REMARK, "remark", DB_COL_STR, 0, 48},
		{AUTH_ACCT_COL_PERIOD_TYPE, "period type", DB_COL_INT, 0, 0},
		{AUTH_ACCT_COL_PERIOD, "period", DB_COL_STR, 0, 20},
		{AUTH_ACCT_COL_ONLINE_LIMIT, "online limit", DB_COL_INT, 0, 0},
		{AUTH_ACCT_COL_CONNECT_LIMIT, "conn limit", DB_COL_INT, 0, 0},
		{AUTH_ACCT_COL_UP_SPEED, "up", DB_COL_INT, 0, 0},
		{AUTH_ACCT_COL_DOWN_SPEED, "down", DB_COL_INT, 0, 0},
		{AUTH_ACCT_COL_USED_TIME, "used time", DB_COL_INT, 0, 0},
	};
	return table_open("auth", &table, "auth-account", TABLE_COLS(cols));
}

int auth_acct_is_expired(db_val_t *values)
{
	if (!values)
		return 0;

	const char *period = values[AUTH_ACCT_COL_PERIOD].s ? values[AUTH_ACCT_COL_PERIOD].s : "";
	switch (values[AUTH_ACCT_COL_PERIOD_TYPE].i) {
	case AUTH_ACCT_PERIOD_TYPE_EXPIRY: {
		// Stored dates may lack leading zeros (2030-1-5); compare them padded.
		int year = 0, month = 0, day = 0;
		char padded[20];
		// Parts that cannot be read stay 0: "2030-1" becomes 2030-01-00.
		sscanf(period, "%d-%d-%d", &year, &month, &day);
		snprintf(padded, sizeof(padded), "%04d-%02d-%02d", year, month, day);
		// Padded dates sort as text in calendar order; unpadded, "2030-1-5" would sort after
		// "2030-01-06". Equal dates give 0, so the last day still counts as valid.
		return strcmp(padded, get_date_str()) < 0;
	}
	case AUTH_ACCT_PERIOD_TYPE_PERIOD: {
		// Bounded so that the seconds cannot overflow, whatever the text holds.
		long long hours = strtoll(period, nullptr, 10);
		if (hours > INT_MAX)
			hours = INT_MAX;
		if (hours < INT_MIN)
			hours = INT_MIN;
		// Two hours are used up at 7200 seconds exactly. Text without a number gives 0 hours,
		// which has run out from the first check.
		return hours * 3600 <= values[AUTH_ACCT_COL_USED_TIME].i;
	}
	// Accounts without a limit, and unknown types, do not run out.
	default:
		return 0;
	}
}
