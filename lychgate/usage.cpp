#include <cstdio>

#include "lychgate/log.h"
#include "lychgate/lychgate.h"
#include "lychgate/main.h"
#include "lychgate/rows.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"

// Uptime of the last expiry kick.
static int last_check;

void upd_used_time(void)
{
	int now = static_cast<int>(get_sys_uptime());

	table_result accts;
	if (!accts.take(g_acct_tb->find_all(g_acct_tb, AUTH_ACCT_COL_PERIOD_TYPE, int_val(AUTH_ACCT_PERIOD_TYPE_PERIOD),
					     accts.res())))
		return;

	g_acct_tb->lock(g_acct_tb);
	bool sessions = false, changed = false;
	accts.each([&](db_row_t *acct) {
		table_result users;
		if (!users.take(g_online_tb->find_all(g_online_tb, AUTH_OL_COL_USER_ID, int_val(acct->id), users.res())))
			return;
		// Each session uses the allowance: two users online together count twice.
		long long increment = 0;
		users.each([&](db_row_t *user) {
			increment += now - user->values[AUTH_OL_COL_LAST_CHECK].i;
			sessions = true;
		});
		if (increment <= 0)
			return;
		acct->values[AUTH_ACCT_COL_USED_TIME].i += static_cast<int>(increment);
		g_acct_tb->update_row(g_acct_tb, acct);
		changed = true;
	});

	if (sessions) {
		char set[64];
		snprintf(set, sizeof(set), "`%s` = %d", "last check", now);
		g_online_tb->update(g_online_tb, set, nullptr);
		sync_online_table();
	}
	if (changed)
		reload_account(nullptr, nullptr, 0);
	g_acct_tb->unlock(g_acct_tb);
}

void kick_expired_accts(void)
{
	// Gated on the start of the housekeeping pass, not on when the usage count
	// before it ended: both run on the same ticks.
	int started = housekeeping_started();
	if (started - last_check <= 59)
		return;
	last_check = started;

	// Candidates by kind; the date itself is judged as the login check does,
	// padded, since stored dates may lack leading zeros.
	char where[256];
	snprintf(where, sizeof(where), "(`%s` > 0) AND (`%s` = %d OR `%s` = %d)", "on", "period type",
		 AUTH_ACCT_PERIOD_TYPE_EXPIRY, "period type", AUTH_ACCT_PERIOD_TYPE_PERIOD);

	table_result accts;
	if (!accts.take(g_acct_tb->select(g_acct_tb, where, 0, 0, 0, accts.res())))
		return;
	accts.each([](db_row_t *acct) {
		if (!auth_acct_is_expired(acct->values))
			return;
		LG_DEBUG("Account(%d) `%s` is expired and offline.", acct->id, col_text(acct, AUTH_ACCT_COL_USERNAME));
		int id = acct->id;
		kick_by_acct_id(nullptr, &id, sizeof(id));
	});
}
