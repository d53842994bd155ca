#include <unistd.h>

#include "cfm.h"
#include "evbus.h"
#include "https.h"
#include "lychgate/lychgate.h"
#include "lychgate/main.h"
#include "prod_common_debug.h"
#include "sysutil.h"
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

int initialize(void)
{
	set_signal_handler();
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
	return 1;
}

int main(void)
{
	if (!ipc_lock_nowait("lychgate"))
		return -1;
	if (!initialize()) {
		sleep(1);
		return -1;
	}
	if (prod_cfm_get_int_val("is.portal.init") == 1) {
		init_portal_board();
		init_portal_auth();
	}
	evbus_set_interval(60.0, timer_handler, nullptr);
	subscribe_session_topics();

	if (get_dbg_level("lychgate") > 2)
		prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "lychgate", "started, running the bus loop");
	evbus_run();
	return 0;
}
