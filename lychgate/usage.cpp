#include <cstdio>

#include "lychgate/log.h"
#include "lychgate/lychgate.h"
#include "lychgate/main.h"
#include "lychgate/rows.h"
#include "lychgate/table_lock.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"

// Uptime of the last expiry kick.
static int last_check;

namespace {

// Adds to each PERIOD account the time its sessions were online since their
// stamps. The accounts are read under the lock, and only "used time" is
// written, as an increment: an edit the web server committed before is kept,
// and one it makes meanwhile waits for the commit. False when nothing was
// committed; `sessions` tells whether some PERIOD session exists.
bool count_used_time(int now, bool *sessions, bool *changed)
{
	table_lock lock(g_acct_tb);
	if (!lock.held())
		return false;
	table_result accts;
	if (!accts.take(g_acct_tb->find_all(g_acct_tb, AUTH_ACCT_COL_PERIOD_TYPE, int_val(AUTH_ACCT_PERIOD_TYPE_PERIOD),
					     accts.res())))
		return false;
	accts.each([&](db_row_t *acct) {
		table_result users;
		if (!users.take(g_online_tb->find_all(g_online_tb, AUTH_OL_COL_USER_ID, int_val(acct->id), users.res())))
			return;
		// Each session uses the allowance: two users online together count twice.
		long long increment = 0;
		users.each([&](db_row_t *user) {
			increment += now - user->values[AUTH_OL_COL_LAST_CHECK].i;
			*sessions = true;
		});
		if (increment > 0 &&
		    g_acct_tb->inc_col(g_acct_tb, acct->id, AUTH_ACCT_COL_USED_TIME, int_val(static_cast<int>(increment))))
			*changed = true;
	});
	return lock.release();
}

} // namespace

void upd_used_time(void)
{
	int now = static_cast<int>(get_sys_uptime());
	bool sessions = false, changed = false;
	// Uncommitted counts leave the stamps where they were: the next pass counts that time.
	if (!count_used_time(now, &sessions, &changed)) {
		LG_ERROR("Usage of hourly accounts not counted; the next pass counts it");
		return;
	}

	if (sessions) {
		char set[64];
		snprintf(set, sizeof(set), "`%s` = %d", "last check", now);
		g_online_tb->update(g_online_tb, set, nullptr);
		sync_online_table();
	}
	if (changed)
		reload_account(nullptr, nullptr, 0);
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
