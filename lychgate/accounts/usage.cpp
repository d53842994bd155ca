#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "lychgate/accounts/accounts.h"
#include "lychgate/core/log.h"
#include "lychgate/core/main.h"
#include "lychgate/core/rows.h"
#include "lychgate/core/table_lock.h"
#include "lychgate/lychgate.h"
#include "lychgate/sessions/sessions.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"

// Uptime of the last expiry kick.
static int last_check;

namespace {

// Online seconds since their stamps, summed per account over its sessions:
// two users online together count twice. One read of the online table.
bool elapsed_by_account(int now, std::unordered_map<int, long long> *elapsed)
{
	table_result users;
	if (!users.take(g_online_tb->select(g_online_tb, "`user id` > 0", 0, 0, 0, users.res())))
		return false;
	elapsed->reserve(static_cast<size_t>(users.res()->row_num));
	users.each([&](db_row_t *user) {
		(*elapsed)[user->values[AUTH_OL_COL_USER_ID].i] += now - user->values[AUTH_OL_COL_LAST_CHECK].i;
	});
	return true;
}

// Account ids as a condition on the row id: runs of consecutive ids (most of
// them, as ids are handed out in order) as ranges, the rest as one list, so
// that ten thousand accounts are not ten thousand numbers of SQL. At most
// kMaxRanges ranges keep the condition's depth within SQLite's limits.
constexpr size_t kMinRun = 8, kMaxRanges = 64;

std::string id_condition(std::vector<int> ids)
{
	std::sort(ids.begin(), ids.end());
	std::string ranges, list;
	size_t range_count = 0;
	for (size_t i = 0; i < ids.size();) {
		size_t end = i + 1;
		while (end < ids.size() && ids[end] == ids[end - 1] + 1)
			end++;
		if (end - i >= kMinRun && range_count < kMaxRanges) {
			ranges += "rowid BETWEEN " + std::to_string(ids[i]) + " AND " + std::to_string(ids[end - 1]) + " OR ";
			range_count++;
		} else {
			for (size_t k = i; k < end; k++)
				list += (list.empty() ? "" : ",") + std::to_string(ids[k]);
		}
		i = end;
	}
	return "(" + ranges + "rowid IN (" + list + "))";
}

// Whether some account of `ids` is a PERIOD account. An account that the
// cache holds as one is looked up alone; only when the cache knows none, or
// is behind the table, are all of them asked for (one row at most).
bool has_hourly(const std::unordered_map<int, long long> &elapsed, bool gaining, const std::vector<int> &ids,
		bool *found)
{
	struct list_head *pos;
	list_for_each(pos, &acct_list) {
		db_row_t *acct = list_entry(pos, db_row_t, link);
		auto it = elapsed.find(acct->id);
		if (acct->values[AUTH_ACCT_COL_PERIOD_TYPE].i != AUTH_ACCT_PERIOD_TYPE_PERIOD || it == elapsed.end() ||
		    (it->second > 0) != gaining)
			continue;
		row_ptr row(g_acct_tb->get(g_acct_tb, acct->id));
		if (row && row->values[AUTH_ACCT_COL_PERIOD_TYPE].i == AUTH_ACCT_PERIOD_TYPE_PERIOD) {
			*found = true;
			return true;
		}
		break;
	}
	std::string where = "rowid IN (SELECT rowid FROM `auth-account` WHERE `period type` = " +
			    std::to_string(AUTH_ACCT_PERIOD_TYPE_PERIOD) + " AND " + id_condition(ids) + " LIMIT 1)";
	table_result hit;
	if (!hit.take(g_acct_tb->select(g_acct_tb, where.c_str(), 0, 0, 0, hit.res())))
		return false;
	*found = hit.res()->row_num > 0;
	return true;
}

// Adds the seconds to "used time" of the PERIOD accounts among `ids`.
void add_used_time(int seconds, const std::vector<int> &ids)
{
	char set[64];
	snprintf(set, sizeof(set), "`%s` = `%s` + %d", "used time", "used time", seconds);
	std::string where = "`period type` = " + std::to_string(AUTH_ACCT_PERIOD_TYPE_PERIOD) + " AND " + id_condition(ids);
	g_acct_tb->update(g_acct_tb, set, where.c_str());
}

// Adds to each PERIOD account the time its sessions were online since their
// stamps. Under the lock, and only "used time" is written, as an increment:
// an edit the web server committed before is kept, and one it makes meanwhile
// waits for the commit. Accounts that gain the same seconds (most, as every
// pass stamps every session) share one write. False when nothing was
// committed; `sessions` tells whether some PERIOD session exists.
bool count_used_time(int now, bool *sessions, bool *changed)
{
	std::unordered_map<int, long long> elapsed;
	if (!elapsed_by_account(now, &elapsed))
		return false;
	if (elapsed.empty())
		return true;
	std::map<int, std::vector<int>> gaining;
	std::vector<int> gaining_ids, idle_ids;
	for (const auto &account : elapsed) {
		if (account.second > 0) {
			gaining[static_cast<int>(account.second)].push_back(account.first);
			gaining_ids.push_back(account.first);
		} else {
			idle_ids.push_back(account.first);
		}
	}

	table_lock lock(g_acct_tb);
	if (!lock.held())
		return false;
	// A device without hourly accounts asks for none of its sessions' accounts.
	if (!g_acct_tb->count_by(g_acct_tb, AUTH_ACCT_COL_PERIOD_TYPE, int_val(AUTH_ACCT_PERIOD_TYPE_PERIOD)))
		return lock.release();
	if (!gaining_ids.empty() && !has_hourly(elapsed, true, gaining_ids, changed))
		return false;
	if (*changed) {
		*sessions = true;
		for (const auto &group : gaining)
			add_used_time(group.first, group.second);
	} else if (!idle_ids.empty() && !has_hourly(elapsed, false, idle_ids, sessions)) {
		return false;
	}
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

	// Candidates by kind, narrowed in the query to those that may have run out;
	// the date itself is judged as the login check does, padded, since stored
	// dates may lack leading zeros: only a padded date of today or later, or
	// hours in plain digits not yet used up, are surely left out.
	char where[512];
	snprintf(where, sizeof(where),
		 "(`%s` > 0) AND ((`%s` = %d AND (`%s` < '%s' OR `%s` NOT GLOB '%s')) OR "
		 "(`%s` = %d AND (`%s` GLOB '*[^0-9]*' OR CAST(`%s` AS INTEGER) * 3600 <= `%s`)))",
		 "on", "period type", AUTH_ACCT_PERIOD_TYPE_EXPIRY, "period", get_date_str(), "period",
		 "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]", "period type", AUTH_ACCT_PERIOD_TYPE_PERIOD,
		 "period", "period", "used time");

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
