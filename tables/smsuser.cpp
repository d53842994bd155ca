/*
 * Opens the "auth-smsuser" table in /var/mem.db, which holds a phone, a code and a start time per
 * row.
 */
#include "tables/smsuser.h"

#include "tables/table_open.h"

db_table_t *get_smsuser_table(void)
{
	static db_table_t table;
	static const db_col_t cols[] = {
		{SMSUSER_COL_PHONE, "phone", DB_COL_STR, 1, 16},
		{SMSUSER_COL_CODE, "code", DB_COL_STR, 0, 4},
		{SMSUSER_COL_START_TIME, "start-time", DB_COL_INT, 0, 0},
	};
	return table_open("/var/mem.db", &table, "auth-smsuser", TABLE_COLS(cols));
}
