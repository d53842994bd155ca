/*
 * Defines the four columns of "auth-white" and opens the table through one static handle that all
 * callers share and must not free.
 */
#include "tables/white.h"

#include "tables/table_open.h"

db_table_t *get_auth_white_table(void)
{
	static db_table_t table;
	static const db_col_t cols[] = {
		{AUTH_WHITE_COL_ENABLED, "enabled", DB_COL_INT, 0, 0},
		{AUTH_WHITE_COL_TYPE, "type", DB_COL_INT, 0, 0},
		{AUTH_WHITE_COL_ADDR, "address", DB_COL_STR, 0, 64},
		{AUTH_WHITE_COL_REMARK, "remark", DB_COL_STR, 0, 100},
	};
	return table_open("default", &table, "auth-white", TABLE_COLS(cols));
}
