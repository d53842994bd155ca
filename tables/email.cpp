/*
 * Opens the "auth-email" table in /var/mem.db, handing table_open the column list that goes with
 * the header's column constants.
 */
#include "tables/email.h"

#include "tables/table_open.h"

db_table_t *get_email_table(void)
{
	static db_table_t table;
	static const db_col_t cols[] = {
		{EMAIL_COL_ACCOUNT, "account", DB_COL_STR, 1, 64},
		{EMAIL_COL_CODE, "code", DB_COL_STR, 0, 6},
		{EMAIL_COL_SHARE_COUNT, "share-count", DB_COL_INT, 0, 0},
		{EMAIL_COL_DELETE_TIME, "delete-time", DB_COL_INT, 0, 0},
	};
	return table_open("/var/mem.db", &table, "auth-email", TABLE_COLS(cols));
}
