#include "https.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/core/main.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"
#include "tables/account.h"
#include "tables/email.h"
#include "tables/online.h"
#include "tables/smsuser.h"
#include "tables/usermgr.h"
#include "tables/white.h"

db_table_t *g_acct_tb;
db_table_t *g_online_tb;
db_table_t *g_white_tb;
db_table_t *g_smsuser_tb;
db_table_t *g_emailuser_tb;

int initialize_session(void)
{
	if (!https_init())
		return 0;

	g_acct_tb = get_auth_acct_table();
	g_online_tb = get_auth_ol_table();
	g_white_tb = get_auth_white_table();
	g_smsuser_tb = get_smsuser_table();
	g_emailuser_tb = get_email_table();
	if (!g_acct_tb || !g_online_tb || !g_white_tb || !g_smsuser_tb || !g_emailuser_tb)
		return 0;

	get_usermgr_table();

	// Every start begins from a known state: the white list pushed, nobody
	// online, the account cache loaded.
	auth_upd_white(nullptr, nullptr, 0);
	auth_reset_accounts(nullptr, nullptr, 0);
	index_online_lookups();
	reload_account(nullptr, nullptr, 0);
	return 1;
}

int initialize(void)
{
	set_signal_handler();
	if (!initialize_session())
		return 0;
	portal_init();
	return 1;
}
