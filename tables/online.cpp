/*
 * Opens the table of authenticated users in /var/mem.db and, separately, reads from the settings
 * whether the PPPoE server is on. The two functions share no state.
 */
#include "tables/online.h"

#include "cfm.h"
#include "tables/table_open.h"

db_table_t *get_auth_ol_table(void)
{
	static db_table_t table;
	static const db_col_t cols[] = {
		{AUTH_OL_COL_TYPE, "type", DB_COL_STR, 0, 15},
		{AUTH_OL_COL_USER_ID, "user id", DB_COL_INT, 0, 0},
		{AUTH_OL_COL_USERNAME, "username", DB_COL_STR, 0, 32},
		{AUTH_OL_COL_MAC, "mac", DB_COL_STR, 0, 18},
		{AUTH_OL_COL_IP, "ip", DB_COL_STR, 1, 16},
		{AUTH_OL_COL_INTF, "interface", DB_COL_STR, 0, 15},
		{AUTH_OL_COL_START_TIME, "start time", DB_COL_STR, 0, 20},
		{AUTH_OL_COL_LAST_CHECK, "last check", DB_COL_INT, 0, 0},
		{AUTH_OL_COL_PPP_NOTIFY, "ppp notify", DB_COL_INT, 0, 0},
		{AUTH_OL_COL_WEB_AUTH_ID, "web_auth_id", DB_COL_INT, 0, 0},
	};
	return table_open("/var/mem.db", &table, "auth-online", TABLE_COLS(cols));
}

int pppoes_is_enabled(void)
{
	// Starts out empty, so a lookup that writes nothing reads as off.
	char info[1024] = "";

	GetValue("pppoeserver.info", info);
	// Only the first character counts; whatever follows it in the setting is ignored.
	return info[0] == '1';
}
