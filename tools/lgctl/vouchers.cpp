#include "tools/lgctl/vouchers.h"

#include <cstdio>
#include <ctime>
#include <set>

#include "gateway/websrv/form.h"
#include "lychgate/core/rows.h"
#include "tables/account.h"
#include "tables/online.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tools/lgctl/accounts.h"
#include "tools/lgctl/cli.h"
#include "tools/lgctl/device.h"
#include "tools/lgctl/random_text.h"
#include "tools/lgctl/report.h"

namespace lgctl {

namespace {

const char kMark[] = "voucher ";
constexpr size_t kNameChars = 8, kPasswordChars = 8;
constexpr long kPrefixChars = 16;
constexpr int kMaxBatch = 10000;

bool is_voucher(const Account &a) { return a.remark.compare(0, sizeof(kMark) - 1, kMark) == 0; }

/* What guests know a portal by: its name, else its page's title. */
std::string shown_name(const db_row_t *portal)
{
	std::string name = col_text(portal, PORTAL_COL_NAME), why;
	db_table_t *boards = name.empty() ? open_existing(kPortalBoards, &why) : nullptr;
	row_ptr board(boards ? boards->find(boards, PORTAL_COL_BORD_NAME, str_val(col_text(portal, PORTAL_COL_PAGE_NAME)))
			     : nullptr);
	return board ? col_text(board.get(), PORTAL_COL_AUTH_TITLE) : name;
}

/* The name on the cards: the first account portal's, else the first portal's, else a plain word. */
std::string portal_name()
{
	std::string why, first, account;
	db_table_t *t = open_existing(kPortals, &why);
	table_result rows;
	if (t && rows.take(t->all(t, rows.res())))
		rows.each([&](db_row_t *row) {
			std::string name = shown_name(row);
			if (first.empty())
				first = name;
			if (account.empty() && row->values[PORTAL_COL_AUTH_TYPE].i == WEB_AUTH_TYPE_PASSWORD)
				account = name;
		});
	return !account.empty() ? account : !first.empty() ? first : "Guest Wi-Fi";
}

std::string sheet(const std::vector<Account> &made, const std::string &portal, int hours)
{
	std::string p = websrv::html_escape(portal);
	std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + p +
			" vouchers</title>\n<style>\n"
			"body{font-family:sans-serif;margin:1cm}\n"
			".card{display:inline-block;width:8cm;margin:0 .4cm .4cm 0;padding:.4cm;border:1px dashed #555;"
			"vertical-align:top;page-break-inside:avoid;break-inside:avoid}\n"
			".card h2{margin:0 0 .2cm;font-size:14pt}\n"
			".card dl{display:grid;grid-template-columns:auto 1fr;gap:.1cm .3cm;margin:.2cm 0}\n"
			".card dd{margin:0;font-family:monospace;font-size:14pt}\n"
			".card p{margin:0;font-size:9pt}\n"
			"</style></head><body>\n";
	for (const Account &a : made)
		h += "<div class=\"card\"><h2>" + p + "</h2><dl><dt>User</dt><dd>" + websrv::html_escape(a.name) +
		     "</dd><dt>Password</dt><dd>" + websrv::html_escape(a.password) + "</dd><dt>Time</dt><dd>" +
		     std::to_string(hours) + " h</dd></dl><p>Join the Wi-Fi, open any web page: the login page of " + p +
		     " appears. Enter the user and the password. The time counts while you are online.</p></div>\n";
	return h + "</body></html>\n";
}

int make(const std::vector<std::string> &words, bool json)
{
	Options o({"--hours", "--speed", "--prefix", "--html"});
	std::string bad;
	if (!o.parse(words, &bad))
		return bad_argument(bad);
	int count, hours, up = 0, down = 0;
	if (o.positional().size() != 1 || !read_int(o.positional()[0], 1, kMaxBatch, &count))
		return bad_argument(o.positional().empty() ? "make" : o.positional().back(),
				    "voucher make takes how many, 1 to 10000");
	if (!o.has("--hours") || !read_int(o.get("--hours"), 1, 1000000, &hours))
		return bad_argument(o.has("--hours") ? o.get("--hours") : "make", "give --hours, a whole number from 1");
	if (o.has("--speed")) {
		std::string s = o.get("--speed");
		size_t slash = s.find('/');
		if (slash == std::string::npos || !read_int(s.substr(0, slash), 0, 2147483647, &up) ||
		    !read_int(s.substr(slash + 1), 0, 2147483647, &down))
			return bad_argument(s, "--speed takes UP/DOWN, whole numbers, 0 for no limit");
	}
	std::string prefix = o.get("--prefix");
	if (!prefix.empty()) {
		std::string why = field_refusal(prefix, kPrefixChars);
		if (why.empty() && prefix.find_first_of(",\"") != std::string::npos)
			why = "holds a comma or a quote";
		if (!why.empty())
			return bad_argument(prefix, "--prefix is up to 16 characters; this one " + why);
	}
	FILE *html = nullptr;
	if (o.has("--html") && !(html = fopen(o.get("--html").c_str(), "wx")))
		return fail("cannot make " + o.get("--html") + " (it must not exist yet)");

	std::vector<Account> all;
	std::string why;
	std::set<std::string> names;
	if (read_accounts(&all, &why))
		for (const Account &a : all)
			names.insert(a.name);
	char batch[32];
	time_t now = time(nullptr);
	strftime(batch, sizeof(batch), "%Y-%m-%d %H:%M:%S", localtime(&now));
	std::vector<Account> made;
	while (made.size() < static_cast<size_t>(count)) {
		Account a;
		a.name = prefix + random_text(kNameChars);
		a.password = random_text(kPasswordChars);
		if (a.name.size() == prefix.size() || a.password.empty()) {
			if (html)
				fclose(html);
			return fail("the system's random source failed");
		}
		if (!names.insert(a.name).second)
			continue;	/* drawn twice, or taken */
		a.remark = kMark + std::string(batch);
		a.period_type = AUTH_ACCT_PERIOD_TYPE_PERIOD;
		a.period = std::to_string(hours);
		a.up = up;
		a.down = down;
		made.push_back(a);
	}
	if (!add_accounts(&made, &why)) {
		if (html)
			fclose(html);
		return fail(why);
	}
	if (html) {
		std::string text = sheet(made, portal_name(), hours);
		bool ok = fputs(text.c_str(), html) >= 0;
		if (fclose(html) != 0 || !ok)
			return fail("cannot write " + o.get("--html"));
	}
	Report r;
	r.names = {"name", "password", "hours", "up", "down"};
	r.numeric = {false, false, true, true, true};
	for (const Account &a : made)
		r.rows.push_back({a.name, a.password, a.period, std::to_string(up), std::to_string(down)});
	if (json) {
		fputs(as_json(r).c_str(), stdout);
		return 0;
	}
	printf("name,password,hours,up,down\n");
	for (const auto &row : r.rows)
		printf("%s,%s,%s,%s,%s\n", row[0].c_str(), row[1].c_str(), row[2].c_str(), row[3].c_str(), row[4].c_str());
	return 0;
}

/* The account ids with a session now; empty when the device keeps no sessions. */
std::set<int> online_ids()
{
	std::set<int> ids;
	std::string why;
	db_table_t *t = open_existing(kOnline, &why);
	table_result rows;
	if (t && rows.take(t->all(t, rows.res())))
		rows.each([&](db_row_t *row) { ids.insert(row->values[AUTH_OL_COL_USER_ID].i); });
	return ids;
}

bool used(const Account &a, const std::set<int> &online) { return a.used > 0 || online.count(a.id); }

int list(bool json)
{
	std::vector<Account> all;
	std::string why;
	if (!read_accounts(&all, &why))
		return fail(why);
	std::set<int> online = online_ids();
	Report r;
	r.names = {"id", "name", "hours", "used_seconds", "state", "online", "made"};
	r.numeric = {true, false, true, true, false, true, false};
	for (const Account &a : all) {
		if (!is_voucher(a))
			continue;
		db_val_t v[AUTH_ACCT_COL_NUM] = {};
		v[AUTH_ACCT_COL_PERIOD_TYPE] = int_val(a.period_type);
		v[AUTH_ACCT_COL_PERIOD] = str_val(a.period.c_str());
		v[AUTH_ACCT_COL_USED_TIME] = int_val(a.used);
		const char *state = !a.enabled ? "disabled" : auth_acct_is_expired(v) ? "spent" : used(a, online) ? "used" : "unused";
		r.rows.push_back({std::to_string(a.id), a.name, a.period, std::to_string(a.used), state,
				  online.count(a.id) ? "1" : "0", a.remark.substr(sizeof(kMark) - 1)});
	}
	fputs((json ? as_json(r) : as_table(r)).c_str(), stdout);
	return 0;
}

int revoke(const std::vector<std::string> &words)
{
	Options o({}, {"--unused"});
	std::string bad;
	if (!o.parse(words, &bad))
		return bad_argument(bad);
	if (o.positional().empty() == !o.has("--unused"))
		return bad_argument(words.empty() ? "revoke" : words[0], "give voucher names, or --unused alone");
	std::vector<Account> all;
	std::string why;
	if (!read_accounts(&all, &why))
		return fail(why);
	std::set<int> online = online_ids();
	std::vector<int> ids;
	std::vector<std::string> names;
	std::set<std::string> asked(o.positional().begin(), o.positional().end());
	for (const Account &a : all) {
		if (!is_voucher(a) || (o.has("--unused") ? used(a, online) : !asked.erase(a.name)))
			continue;
		ids.push_back(a.id);
		names.push_back(a.name);
	}
	if (!asked.empty())
		return fail("no voucher named " + *asked.begin() + "; nothing revoked");
	if (!ids.empty() && !delete_accounts(ids, &why))
		return fail(why);
	for (const std::string &n : names)
		printf("revoked %s\n", n.c_str());
	return 0;
}

} // namespace

int voucher_command(const std::vector<std::string> &words, bool json)
{
	if (words.empty())
		return bad_argument("voucher", "give make, list or revoke");
	std::vector<std::string> rest(words.begin() + 1, words.end());
	if (words[0] == "make")
		return make(rest, json);
	if (words[0] == "list")
		return rest.empty() ? list(json) : bad_argument(rest[0]);
	if (words[0] == "revoke")
		return revoke(rest);
	return bad_argument(words[0], "voucher takes make, list or revoke");
}

} // namespace lgctl
