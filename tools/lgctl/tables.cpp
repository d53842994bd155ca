/*
 * Reads the online, account and white list tables and turns their rows into reports or sessions.
 * Every reader goes through walk(), which loads a table, hands its rows one by one to a lambda and
 * then frees the result. The lambdas copy column text into std::string, so nothing they store
 * points into the freed rows.
 */
#include "tools/lgctl/tables.h"

#include <strings.h>

#include <cstddef>
#include <functional>

#include "tables/account.h"
#include "tables/online.h"
#include "tables/white.h"

namespace lgctl {

namespace {

/* Calls `each` for every row of the table; false when it cannot be read. */
bool walk(db_table_t *t, const std::function<void(const db_row_t *)> &each)
{
	if (!t)
		return false;
	db_result_t res = {};
	if (!t->all(t, &res))
		return false;
	list_head *pos;
	list_for_each(pos, &res.rows)
		each(list_entry(pos, db_row_t, link));
	// Ends the life of every row, so `each` must not keep a row pointer or a string pointer taken
	// from one.
	res.free(&res);
	return true;
}

// Copies a text column, with a null value becoming an empty string, because std::string cannot be
// built from a null pointer.
std::string text(const db_row_t *row, int col)
{
	const char *s = row->values[col].s;
	return s ? s : "";
}

std::string number(int v) { return std::to_string(v); }

// A value outside the known kinds shows as "unknown", so one odd row does not stop the report.
const char *period_kind(int type)
{
	switch (type) {
	case AUTH_ACCT_PERIOD_TYPE_FOREVER: return "forever";
	case AUTH_ACCT_PERIOD_TYPE_PERIOD: return "hours";
	case AUTH_ACCT_PERIOD_TYPE_EXPIRY: return "until";
	default: return "unknown";
	}
}

const char *white_kind(int type)
{
	switch (type) {
	case AUTH_WHITE_IP: return "ip";
	case AUTH_WHITE_MAC: return "mac";
	case AUTH_WHITE_HOSTNAME: return "host";
	default: return "unknown";
	}
}

} // namespace

bool online_report(Report *r)
{
	// The names, the numeric flags and the cells pushed below line up by position only; add or
	// move a column in all three.
	r->names = {"type", "user", "mac", "ip", "interface", "start", "account"};
	r->numeric = {false, false, false, false, false, false, true};
	return walk(get_auth_ol_table(), [r](const db_row_t *row) {
		r->rows.push_back({text(row, AUTH_OL_COL_TYPE), text(row, AUTH_OL_COL_USERNAME),
				   text(row, AUTH_OL_COL_MAC), text(row, AUTH_OL_COL_IP), text(row, AUTH_OL_COL_INTF),
				   text(row, AUTH_OL_COL_START_TIME), number(row->values[AUTH_OL_COL_USER_ID].i)});
	});
}

bool accounts_report(Report *r)
{
	// `period` stays text while `used` is a number. `enabled` goes out as the stored integer, so
	// JSON has a number there and not true or false.
	r->names = {"id", "name", "enabled", "kind", "period", "used", "online_limit", "conn_limit", "up", "down",
		    "remark"};
	r->numeric = {true, false, true, false, false, true, true, true, true, true, false};
	return walk(get_auth_acct_table(), [r](const db_row_t *row) {
		r->rows.push_back({number(row->id), text(row, AUTH_ACCT_COL_USERNAME),
				   number(row->values[AUTH_ACCT_COL_ENABLED].i),
				   period_kind(row->values[AUTH_ACCT_COL_PERIOD_TYPE].i), text(row, AUTH_ACCT_COL_PERIOD),
				   number(row->values[AUTH_ACCT_COL_USED_TIME].i),
				   number(row->values[AUTH_ACCT_COL_ONLINE_LIMIT].i),
				   number(row->values[AUTH_ACCT_COL_CONNECT_LIMIT].i),
				   number(row->values[AUTH_ACCT_COL_UP_SPEED].i),
				   number(row->values[AUTH_ACCT_COL_DOWN_SPEED].i), text(row, AUTH_ACCT_COL_REMARK)});
	});
}

bool white_report(Report *r)
{
	r->names = {"enabled", "kind", "address", "remark"};
	r->numeric = {true, false, false, false};
	return walk(get_auth_white_table(), [r](const db_row_t *row) {
		r->rows.push_back({number(row->values[AUTH_WHITE_COL_ENABLED].i),
				   white_kind(row->values[AUTH_WHITE_COL_TYPE].i), text(row, AUTH_WHITE_COL_ADDR),
				   text(row, AUTH_WHITE_COL_REMARK)});
	});
}

// Appends to `found` without clearing it. No match still returns true, so the caller must check
// for an empty list to tell "nobody online" from a failed read.
bool find_sessions(Match by, const std::string &value, std::vector<Session> *found)
{
	return walk(get_auth_ol_table(), [&](const db_row_t *row) {
		Session s{text(row, AUTH_OL_COL_TYPE), text(row, AUTH_OL_COL_USERNAME), text(row, AUTH_OL_COL_MAC),
			  text(row, AUTH_OL_COL_IP)};
		bool hit = by == Match::IP ? s.ip == value
			   : by == Match::MAC ? strcasecmp(s.mac.c_str(), value.c_str()) == 0
					      : s.username == value;
		if (hit)
			found->push_back(s);
	});
}

} // namespace lgctl
