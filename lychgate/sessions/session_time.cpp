/*
 * How long an online session has left, from the tables alone: the access
 * time its login was given, counted from its "start time", and what its
 * account still allows. The kernel's own idle aging is no time limit.
 */
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cfm.h"
#include "lychgate/core/rows.h"
#include "lychgate/login/login.h"
#include "lychgate/sessions/sessions.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"
#include "tables/portal_auth.h"

namespace {

constexpr long long kNoLimit = -1;

/* Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar. */
long long days_from_civil(long long year, int month, int day)
{
	year -= month <= 2;
	long long era = (year >= 0 ? year : year - 399) / 400;
	long long yoe = year - era * 400;
	long long doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
	return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

/*
 * Local midnight at the start of year-month-day, day past the month's end
 * included; -1 when not a time. A 32-bit time_t ends in 2038, and mktime
 * with it: a later day is counted in days, at today's offset from UTC.
 */
long long local_midnight(int year, int month, int day)
{
	struct tm tm {};
	tm.tm_year = year - 1900;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_isdst = -1;
	time_t t = mktime(&tm);
	if (t != static_cast<time_t>(-1) || sizeof(time_t) >= 8 || year < 2038 || month > 12)
		return static_cast<long long>(t);
	time_t now = time(nullptr);
	struct tm local {};
	localtime_r(&now, &local);
	return days_from_civil(year, month, day) * 86400 - local.tm_gmtoff;
}

/* Seconds since the epoch of a "start time" (local time, as get_datetime_str writes it). */
bool read_start_time(const char *text, long long *seconds)
{
	struct tm tm = {};
	int end = -1;
	if (sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
		   &tm.tm_sec, &end) < 6 || text[end])
		return false;
	tm.tm_year -= 1900;
	tm.tm_mon -= 1;
	tm.tm_isdst = -1;
	time_t t = mktime(&tm);
	if (t == static_cast<time_t>(-1))
		return false;
	*seconds = t;
	return true;
}

/*
 * What the session's account still allows: a PERIOD account's hours less
 * its counted use and what its sessions used since their last count (they
 * share the allowance), an EXPIRY account to the end of its last day.
 */
long long account_seconds_left(const db_row_t *user, long long now)
{
	db_table_t *accts = get_auth_acct_table();
	db_table_t *online = get_auth_ol_table();
	int id = user->values[AUTH_OL_COL_USER_ID].i;
	row_ptr acct(id && accts ? accts->get(accts, id) : nullptr);
	if (!acct)
		return kNoLimit;
	const char *period = col_text(acct.get(), AUTH_ACCT_COL_PERIOD);
	switch (acct->values[AUTH_ACCT_COL_PERIOD_TYPE].i) {
	case AUTH_ACCT_PERIOD_TYPE_PERIOD: {
		long long left = strtoll(period, nullptr, 10) * 3600 - acct->values[AUTH_ACCT_COL_USED_TIME].i;
		long uptime = get_sys_uptime();
		table_result sessions;
		if (online && sessions.take(online->find_all(online, AUTH_OL_COL_USER_ID, int_val(id), sessions.res())))
			sessions.each([&](db_row_t *s) { left -= std::max(0L, uptime - s->values[AUTH_OL_COL_LAST_CHECK].i); });
		return left;
	}
	case AUTH_ACCT_PERIOD_TYPE_EXPIRY: {
		int y = 0, m = 0, d = 0;
		sscanf(period, "%d-%d-%d", &y, &m, &d);
		long long end = y > 0 && m > 0 && d > 0 ? local_midnight(y, m, d + 1) : -1;
		return end < 0 ? 0 : end - now;
	}
	default:
		return kNoLimit;
	}
}

} // namespace

int get_portal_access_time(int auth_id, int *seconds)
{
	db_table_t *portals = get_portal_auth_table();
	if (!portals)
		return 0;
	row_ptr portal(portals->get(portals, auth_id));
	if (!portal)
		return 0;
	long long s = static_cast<long long>(portal->values[PORTAL_COL_EXPIRE_TIME].i) * 3600;
	*seconds = static_cast<int>(s > INT_MAX ? INT_MAX : s);
	return 1;
}

long long session_access_left(const db_row_t *user, bool *by_portal)
{
	int seconds = 0;
	int portal = user->values[AUTH_OL_COL_WEB_AUTH_ID].i;
	*by_portal = portal && get_portal_access_time(portal, &seconds) && seconds > 0;
	long long access = *by_portal ? seconds : std::max(0, prod_cfm_get_int_val("portal.etime"));
	if (access == 0)
		return kNoLimit;
	long long started;
	long long used = read_start_time(col_text(user, AUTH_OL_COL_START_TIME), &started)
				 ? std::max(0LL, get_device_time() - started)
				 : 0;
	return std::max(0LL, access - used);
}

long long session_seconds_left(const db_row_t *user)
{
	/* the PPPoE server keeps its own sessions' times */
	if (strcasecmp(col_text(user, AUTH_OL_COL_TYPE), "PPPoE") == 0)
		return kNoLimit;
	bool by_portal;	/* announced sessions count the module's online time here too */
	long long left = session_access_left(user, &by_portal);
	long long acct_left = account_seconds_left(user, get_device_time());
	if (acct_left != kNoLimit)
		left = left == kNoLimit ? acct_left : std::min(left, acct_left);
	return left == kNoLimit ? kNoLimit : std::max(0LL, left);
}
