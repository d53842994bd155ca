#include "tables/portal_auth.h"

#include <cstdlib>

#include "cfm.h"
#include "tables/table_open.h"

db_table_t *get_portal_auth_table(void)
{
	static db_table_t table;
	static const db_col_t cols[] = {
		{PORTAL_COL_NAME, "name", DB_COL_STR, 0, 256},
		{PORTAL_COL_AUTH_TYPE, "portal-type", DB_COL_INT, 0, 0},
		{PORTAL_COL_PAGE_NAME, "page-name", DB_COL_STR, 0, 256},
		{PORTAL_COL_EXPIRE_TIME, "expeire-time", DB_COL_INT, 0, 0},
		{PORTAL_COL_SMS_PROVIDER, "sms-porvider", DB_COL_INT, 0, 0},
		{PORTAL_COL_SMS_NAME, "sms-name", DB_COL_STR, 0, 256},
		{PORTAL_COL_SMS_PWD, "sms-pwd", DB_COL_STR, 0, 256},
		{PORTAL_COL_SMS_KEY, "sms-key", DB_COL_STR, 0, 256},
		{PORTAL_COL_SMS_SECERCT, "sms-sercet", DB_COL_STR, 0, 256},
		{PORTAL_COL_SMS_CODE_TYPE, "sms-code", DB_COL_STR, 0, 256},
		{PORTAL_COL_SMS_URL, "sms-url", DB_COL_STR, 0, 256},
		{PORTAL_COL_SMS_CONTENT, "sms-content", DB_COL_STR, 0, 256},
		{PORTAL_COL_SMS_FAIL_CODE, "sms-fail-code", DB_COL_STR, 0, 256},
		{PORTAL_COL_EMAIL_MAX_USER, "email-max-user", DB_COL_INT, 0, 0},
		{PORTAL_COL_EMAIL_ACCOUNT, "email-account", DB_COL_STR, 0, 256},
		{PORTAL_COL_EMAIL_PWD, "email-pwd", DB_COL_STR, 0, 256},
		{PORTAL_COL_EMAIL_SERVER, "email-server", DB_COL_STR, 0, 256},
		{PORTAL_COL_EMAIL_SSL, "email-ssl", DB_COL_INT, 0, 0},
		{PORTAL_COL_EMAIL_PORT, "email-port", DB_COL_INT, 0, 0},
		{PORTAL_COL_EMAIL_CONTENT, "email-content", DB_COL_STR, 0, 256},
	};
	return table_open("default", &table, "portal-auth", TABLE_COLS(cols));
}

int portal_is_enable(void)
{
	db_table_t *tb = get_portal_auth_table();

	// Without the table the portal counts as off, even where the setting would say on.
	if (!tb)
		return 0;
	if (prod_cfm_get_int_val("portal.auth.init"))
		return prod_cfm_get_int_val("portal.en");
	// Until the setting is initialised, the number of portals decides: none means off, three
	// returns 3.
	return tb->count(tb);
}

web_auth_type_t get_portal_auth_type(int id)
{
	db_table_t *tb = get_portal_auth_table();
	if (!tb)
		return WEB_AUTH_TYPE_MIN;

	db_row_t *row = tb->get(tb, id);
	if (!row)
		return WEB_AUTH_TYPE_MIN;
	int stored = row->values[PORTAL_COL_AUTH_TYPE].i;
	free(row);
	// The row is the web server's: a number that names no login kind is none,
	// never an enumerator the type cannot hold.
	return stored > WEB_AUTH_TYPE_MIN && stored < WEB_AUTH_TYPE_MAX ? static_cast<web_auth_type_t>(stored)
								       : WEB_AUTH_TYPE_MIN;
}

char *get_portal_rd_url(web_auth_type_t auth_type)
{
	// Static arrays rather than literals, since the return type is a plain char pointer; callers
	// share them and must not write to them.
	static char page[] = "authManage/webpage_showpic.html";
	static char none[] = "";

	// Both bounds are exclusive, so types 1 to 4 get the page, while 0 and 5 do not.
	return auth_type > WEB_AUTH_TYPE_MIN && auth_type < WEB_AUTH_TYPE_MAX ? page : none;
}
