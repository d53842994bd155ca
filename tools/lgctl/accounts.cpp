#include "tools/lgctl/accounts.h"

#include <cstdio>
#include <ctime>

#include "lychgate/core/rows.h"
#include "lychgate/lychgate.h"
#include "tables/account.h"
#include "tools/lgctl/bus.h"
#include "tools/lgctl/cli.h"
#include "tools/lgctl/device.h"
#include "tools/lgctl/random_text.h"
#include "tools/lgctl/report.h"

namespace lgctl {

namespace {

constexpr long kRemarkChars = 48;
constexpr long kMaxHours = 1000000;
constexpr size_t kRandomPasswordChars = 10;

const char kUpdateTopic[] = "auth.update.account";
const char kDeleteTopic[] = "auth.delete.account";

Account from_row(const db_row_t *row)
{
	Account a;
	a.id = row->id;
	a.enabled = row->values[AUTH_ACCT_COL_ENABLED].i != 0;
	a.name = col_text(row, AUTH_ACCT_COL_USERNAME);
	a.password = col_text(row, AUTH_ACCT_COL_PASSWORD);
	a.remark = col_text(row, AUTH_ACCT_COL_REMARK);
	a.period_type = row->values[AUTH_ACCT_COL_PERIOD_TYPE].i;
	a.period = col_text(row, AUTH_ACCT_COL_PERIOD);
	a.online_limit = row->values[AUTH_ACCT_COL_ONLINE_LIMIT].i;
	a.conn_limit = row->values[AUTH_ACCT_COL_CONNECT_LIMIT].i;
	a.up = row->values[AUTH_ACCT_COL_UP_SPEED].i;
	a.down = row->values[AUTH_ACCT_COL_DOWN_SPEED].i;
	a.used = row->values[AUTH_ACCT_COL_USED_TIME].i;
	return a;
}

/* The row's values; the strings stay `a`'s. */
void to_values(const Account &a, db_val_t (&v)[AUTH_ACCT_COL_NUM])
{
	v[AUTH_ACCT_COL_ENABLED] = int_val(a.enabled ? 1 : 0);
	v[AUTH_ACCT_COL_USERNAME] = str_val(a.name.c_str());
	v[AUTH_ACCT_COL_PASSWORD] = str_val(a.password.c_str());
	v[AUTH_ACCT_COL_REMARK] = str_val(a.remark.c_str());
	v[AUTH_ACCT_COL_PERIOD_TYPE] = int_val(a.period_type);
	v[AUTH_ACCT_COL_PERIOD] = str_val(a.period.c_str());
	v[AUTH_ACCT_COL_ONLINE_LIMIT] = int_val(a.online_limit);
	v[AUTH_ACCT_COL_CONNECT_LIMIT] = int_val(a.conn_limit);
	v[AUTH_ACCT_COL_UP_SPEED] = int_val(a.up);
	v[AUTH_ACCT_COL_DOWN_SPEED] = int_val(a.down);
	v[AUTH_ACCT_COL_USED_TIME] = int_val(a.used);
}

bool announce(const std::vector<BusMessage> &messages, std::string *why)
{
	std::string error;
	if (publish(messages, kBusTimeoutSec, &error))
		return true;
	*why = "stored, but the daemon was not told: " + error;
	return false;
}

/* A day as the web server stores it: zero-padded year-month-day that is a date. */
bool is_day(const std::string &text)
{
	int y, m, d, end = -1;
	if (text.size() != 10 || sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &end) != 3 || end != 10 ||
	    text[4] != '-' || text[7] != '-')
		return false;
	struct tm tm = {};
	tm.tm_year = y - 1900;
	tm.tm_mon = m - 1;
	tm.tm_mday = d;
	tm.tm_hour = 12;
	tm.tm_isdst = -1;
	return mktime(&tm) != static_cast<time_t>(-1) && tm.tm_mday == d && tm.tm_mon == m - 1;
}

const char *period_kind(int type)
{
	switch (type) {
	case AUTH_ACCT_PERIOD_TYPE_FOREVER: return "forever";
	case AUTH_ACCT_PERIOD_TYPE_PERIOD: return "hours";
	case AUTH_ACCT_PERIOD_TYPE_EXPIRY: return "until";
	default: return "unknown";
	}
}

const std::vector<std::string> kValued = {"--password", "--hours", "--until", "--online-limit", "--conn-limit",
					  "--up", "--down", "--remark"};
const std::vector<std::string> kFlags = {"--random-password", "--forever", "--disabled"};

/*
 * Applies the options to `a`; 0 when fine, else the exit status after the
 * bad argument was named. `made` is set to a password drawn here.
 */
int apply_options(const Options &o, Account *a, std::string *made)
{
	int periods = o.has("--hours") + o.has("--until") + o.has("--forever");
	if (periods > 1)
		return bad_argument(o.has("--forever") ? "--forever" : "--until", "give one of --hours, --until, --forever");
	if (o.has("--password") && o.has("--random-password"))
		return bad_argument("--random-password", "and --password too");
	if (o.has("--password")) {
		a->password = secret_value(o.get("--password"));
		std::string why = field_refusal(a->password, AUTH_PASSWORD_CHARS);
		if (!why.empty())
			return bad_argument("--password", "the password " + why);
	}
	if (o.has("--random-password")) {
		*made = a->password = random_text(kRandomPasswordChars);
		if (made->empty())
			return fail("the system's random source failed");
	}
	if (o.has("--hours")) {
		int hours;
		if (!read_int(o.get("--hours"), 1, kMaxHours, &hours))
			return bad_argument(o.get("--hours"), "--hours takes a whole number from 1 to 1000000");
		a->period_type = AUTH_ACCT_PERIOD_TYPE_PERIOD;
		a->period = std::to_string(hours);
	}
	if (o.has("--until")) {
		if (!is_day(o.get("--until")))
			return bad_argument(o.get("--until"), "--until takes a day as YYYY-MM-DD");
		a->period_type = AUTH_ACCT_PERIOD_TYPE_EXPIRY;
		a->period = o.get("--until");
	}
	if (o.has("--forever")) {
		a->period_type = AUTH_ACCT_PERIOD_TYPE_FOREVER;
		a->period = "";
	}
	struct {
		const char *option;
		int *value;
	} numbers[] = {{"--online-limit", &a->online_limit}, {"--conn-limit", &a->conn_limit}, {"--up", &a->up},
		       {"--down", &a->down}};
	for (const auto &n : numbers)
		if (o.has(n.option) && !read_int(o.get(n.option), 0, 2147483647, n.value))
			return bad_argument(o.get(n.option), std::string(n.option) + " takes a whole number, 0 for none");
	if (o.has("--remark")) {
		a->remark = o.get("--remark");
		long chars = utf8_chars(a->remark);
		if (chars < 0 || chars > kRemarkChars)
			return bad_argument("--remark", "at most 48 characters of UTF-8 text");
	}
	if (o.has("--disabled"))
		a->enabled = false;
	return 0;
}

int find_account(const std::string &name, Account *found)
{
	std::vector<Account> all;
	std::string why;
	if (!read_accounts(&all, &why))
		return fail(why);
	for (const Account &a : all)
		if (a.name == name) {
			*found = a;
			return 0;
		}
	return fail("no account named " + name);
}

int list(bool json)
{
	std::vector<Account> all;
	std::string why;
	if (!read_accounts(&all, &why))
		return fail(why);
	Report r;
	r.names = {"id", "name", "enabled", "kind", "period", "used", "online_limit", "conn_limit", "up", "down",
		   "remark"};
	r.numeric = {true, false, true, false, false, true, true, true, true, true, false};
	for (const Account &a : all)
		r.rows.push_back({std::to_string(a.id), a.name, a.enabled ? "1" : "0", period_kind(a.period_type),
				  a.period, std::to_string(a.used), std::to_string(a.online_limit),
				  std::to_string(a.conn_limit), std::to_string(a.up), std::to_string(a.down), a.remark});
	fputs((json ? as_json(r) : as_table(r)).c_str(), stdout);
	return 0;
}

/* The one line a change prints; the password only when it was just made here. */
void print_done(const char *what, const Account &a, const std::string &made, bool json)
{
	if (json) {
		Report r;
		r.names = {"id", "name", "done"};
		r.numeric = {true, false, false};
		r.rows.push_back({std::to_string(a.id), a.name, what});
		if (!made.empty()) {
			r.names.push_back("password");
			r.numeric.push_back(false);
			r.rows.back().push_back(made);
		}
		fputs(as_json(r).c_str(), stdout);
		return;
	}
	printf("%s account %d %s%s%s\n", what, a.id, a.name.c_str(), made.empty() ? "" : " password ", made.c_str());
}

int add(const std::vector<std::string> &words, bool json)
{
	Options o(kValued, kFlags);
	std::string bad;
	if (!o.parse(words, &bad))
		return bad_argument(bad);
	if (o.positional().size() != 1)
		return bad_argument(o.positional().empty() ? "add" : o.positional()[1], "account add takes one name");
	Account a;
	a.name = o.positional()[0];
	std::string why = account_name_refusal(a.name);
	if (!why.empty())
		return bad_argument(a.name, why);
	if (!o.has("--password") && !o.has("--random-password"))
		return bad_argument("add", "give --password (\"-\" reads it from standard input) or --random-password");
	std::string made;
	if (int rc = apply_options(o, &a, &made))
		return rc;
	std::vector<Account> all;
	if (read_accounts(&all, &why))
		for (const Account &e : all)
			if (e.name == a.name)
				return fail("an account named " + a.name + " exists");
	std::vector<Account> one = {a};
	if (!add_accounts(&one, &why))
		return fail(why);
	print_done("added", one[0], made, json);
	return 0;
}

/* set, enable, disable: the row changed, then announced. */
int change(const std::string &verb, const std::vector<std::string> &words, bool json)
{
	bool is_set = verb == "set";
	Options o(is_set ? kValued : std::vector<std::string>{},
		  is_set ? std::vector<std::string>{"--random-password", "--forever"} : std::vector<std::string>{});
	std::string bad;
	if (!o.parse(words, &bad))
		return bad_argument(bad);
	if (o.positional().size() != 1)
		return bad_argument(o.positional().empty() ? verb : o.positional()[1], "account " + verb + " takes one name");
	Account a;
	if (int rc = find_account(o.positional()[0], &a))
		return rc;
	std::string made;
	if (is_set) {
		if (int rc = apply_options(o, &a, &made))
			return rc;
	} else {
		a.enabled = verb == "enable";
	}
	std::string why;
	db_table_t *t = open_for_change(kAccounts, &why);
	if (!t)
		return fail(why);
	db_val_t v[AUTH_ACCT_COL_NUM];
	to_values(a, v);
	if (!t->set(t, a.id, v))
		return fail("cannot write account " + a.name);
	if (!announce({int_message(kUpdateTopic, a.id)}, &why))
		return fail(why);
	print_done(is_set ? "changed" : verb == "enable" ? "enabled" : "disabled", a, made, json);
	return 0;
}

int remove(const std::vector<std::string> &words, bool json)
{
	if (words.size() != 1)
		return bad_argument(words.empty() ? "delete" : words[1], "account delete takes one name");
	Account a;
	if (int rc = find_account(words[0], &a))
		return rc;
	std::string why;
	if (!delete_accounts({a.id}, &why))
		return fail(why);
	print_done("deleted", a, "", json);
	return 0;
}

} // namespace

std::string account_name_refusal(const std::string &name)
{
	std::string why = field_refusal(name, AUTH_NAME_CHARS);
	return why.empty() ? "" : "an account's name is 1 to 32 characters without control characters or \"~\"; this one " + why;
}

bool read_accounts(std::vector<Account> *accounts, std::string *why)
{
	db_table_t *t = open_existing(kAccounts, why);
	table_result rows;
	if (!t || !rows.take(t->all(t, rows.res()))) {
		if (t)
			*why = "cannot read the accounts";
		return false;
	}
	rows.each([&](db_row_t *row) { accounts->push_back(from_row(row)); });
	return true;
}

bool add_accounts(std::vector<Account> *accounts, std::string *why)
{
	why->clear();
	db_table_t *t = open_for_change(kAccounts, why);
	if (!t)
		return false;
	std::vector<BusMessage> announcements;
	for (Account &a : *accounts) {
		db_val_t v[AUTH_ACCT_COL_NUM];
		to_values(a, v);
		a.id = t->add(t, v);
		if (!a.id) {
			*why = "cannot store account " + a.name;
			break;
		}
		announcements.push_back(int_message(kUpdateTopic, a.id));
	}
	/* what was stored is announced, also when a later one failed */
	std::string error;
	bool told = announcements.empty() || announce(announcements, &error);
	if (!told && why->empty())
		*why = error;
	return why->empty();
}

bool delete_accounts(const std::vector<int> &ids, std::string *why)
{
	why->clear();
	db_table_t *t = open_for_change(kAccounts, why);
	if (!t)
		return false;
	std::string payload;
	for (int id : ids) {
		if (!t->del(t, id)) {
			*why = "cannot delete account " + std::to_string(id);
			break;
		}
		payload += (payload.empty() ? "" : "~") + std::to_string(id);
	}
	std::string error;
	bool told = payload.empty() || announce({text_message(kDeleteTopic, payload)}, &error);
	if (!told && why->empty())
		*why = error;
	return why->empty();
}

int account_command(const std::vector<std::string> &words, bool json)
{
	if (words.empty())
		return bad_argument("account", "give add, set, enable, disable, delete or list");
	const std::string &verb = words[0];
	std::vector<std::string> rest(words.begin() + 1, words.end());
	if (verb == "list")
		return rest.empty() ? list(json) : bad_argument(rest[0]);
	if (verb == "add")
		return add(rest, json);
	if (verb == "set" || verb == "enable" || verb == "disable")
		return change(verb, rest, json);
	if (verb == "delete")
		return remove(rest, json);
	return bad_argument(verb, "account takes add, set, enable, disable, delete or list");
}

} // namespace lgctl
