#include "tools/lgctl/white.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>

#include "lychgate/core/rows.h"
#include "sysutil.h"
#include "tables/white.h"
#include "tools/lgctl/bus.h"
#include "tools/lgctl/cli.h"
#include "tools/lgctl/device.h"
#include "tools/lgctl/report.h"

namespace lgctl {

namespace {

constexpr long kAddressChars = 64, kRemarkChars = 100;

std::string upper(std::string s)
{
	for (char &c : s)
		c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
	return s;
}

const char *kind_name(int type)
{
	switch (type) {
	case AUTH_WHITE_IP: return "ip";
	case AUTH_WHITE_MAC: return "mac";
	case AUTH_WHITE_HOSTNAME: return "host";
	default: return "unknown";
	}
}

/*
 * The entry's type and its address as stored (a MAC upper-case, as the
 * online table holds them); 0 with the reason when the value is no such thing.
 */
int read_entry(const std::string &kind, const std::string &value, std::string *address, std::string *why)
{
	if (kind == "ip") {
		in_addr a;
		if (inet_pton(AF_INET, value.c_str(), &a) != 1) {
			*why = "not a dotted IPv4 address";
			return 0;
		}
		*address = value;
		return AUTH_WHITE_IP;
	}
	if (kind == "mac") {
		unsigned char bin[6];
		char text[18];
		if (value.size() != 17 || !mac_str_to_bin(value.c_str(), bin) || !mac_bin_to_str(bin, text, sizeof(text))) {
			*why = "not a MAC address (six hex pairs joined by \":\")";
			return 0;
		}
		*address = upper(text);
		return AUTH_WHITE_MAC;
	}
	if (kind == "host") {
		/* matched against the host names and remarks of the user manager's clients */
		std::string refusal = field_refusal(value, kAddressChars);
		if (!refusal.empty()) {
			*why = "a host name is 1 to 64 characters without control characters; this one " + refusal;
			return 0;
		}
		*address = value;
		return AUTH_WHITE_HOSTNAME;
	}
	*why = "the kind is ip, mac or host";
	return 0;
}

int list(bool json)
{
	std::string why;
	db_table_t *t = open_existing(kWhite, &why);
	if (!t)
		return fail(why);
	table_result rows;
	if (!rows.take(t->all(t, rows.res())))
		return fail("cannot read the white lists");
	Report r;
	r.names = {"enabled", "kind", "address", "remark"};
	r.numeric = {true, false, false, false};
	rows.each([&](db_row_t *row) {
		r.rows.push_back({std::to_string(row->values[AUTH_WHITE_COL_ENABLED].i),
				  kind_name(row->values[AUTH_WHITE_COL_TYPE].i), col_text(row, AUTH_WHITE_COL_ADDR),
				  col_text(row, AUTH_WHITE_COL_REMARK)});
	});
	fputs((json ? as_json(r) : as_table(r)).c_str(), stdout);
	return 0;
}

/* The ids of the rows of this type and address (a MAC in any case). */
std::vector<int> matching(db_table_t *t, int type, const std::string &address)
{
	std::vector<int> ids;
	table_result rows;
	if (rows.take(t->all(t, rows.res())))
		rows.each([&](db_row_t *row) {
			std::string stored = col_text(row, AUTH_WHITE_COL_ADDR);
			if (type == AUTH_WHITE_MAC)
				stored = upper(stored);
			if (row->values[AUTH_WHITE_COL_TYPE].i == type && stored == address)
				ids.push_back(row->id);
		});
	return ids;
}

int change(bool add, const std::vector<std::string> &words)
{
	Options o(add ? std::vector<std::string>{"--remark"} : std::vector<std::string>{});
	std::string bad;
	if (!o.parse(words, &bad))
		return bad_argument(bad);
	const auto &p = o.positional();
	if (p.size() != 2)
		return bad_argument(p.size() > 2 ? p[2] : add ? "add" : "del", "give ip, mac or host and the value");
	std::string address, why;
	int type = read_entry(p[0], p[1], &address, &why);
	if (!type)
		return bad_argument(p[0] == "ip" || p[0] == "mac" || p[0] == "host" ? p[1] : p[0], why);
	std::string remark = o.get("--remark");
	long chars = utf8_chars(remark);
	if (chars < 0 || chars > kRemarkChars)
		return bad_argument("--remark", "at most 100 characters of UTF-8 text");

	db_table_t *t = open_for_change(kWhite, &why);
	if (!t)
		return fail(why);
	std::vector<int> ids = matching(t, type, address);
	if (add) {
		if (!ids.empty())
			return fail(p[0] + " " + address + " is white-listed already");
		db_val_t v[AUTH_WHITE_COL_NUM];
		v[AUTH_WHITE_COL_ENABLED] = int_val(1);
		v[AUTH_WHITE_COL_TYPE] = int_val(type);
		v[AUTH_WHITE_COL_ADDR] = str_val(address.c_str());
		v[AUTH_WHITE_COL_REMARK] = str_val(remark.c_str());
		if (!t->add(t, v))
			return fail("cannot store the entry");
	} else {
		if (ids.empty())
			return fail(p[0] + " " + address + " is not white-listed");
		for (int id : ids)
			if (!t->del(t, id))
				return fail("cannot delete the entry");
	}
	std::string error;
	if (!publish({text_message("auth.update.white", "")}, kBusTimeoutSec, &error))
		return fail("stored, but the daemon was not told: " + error);
	printf("%s %s %s\n", add ? "added" : "deleted", p[0].c_str(), address.c_str());
	return 0;
}

} // namespace

int white_command(const std::vector<std::string> &words, bool json)
{
	if (words.empty() || (words[0] == "list" && words.size() == 1))
		return list(json);
	std::vector<std::string> rest(words.begin() + 1, words.end());
	if (words[0] == "add" || words[0] == "del")
		return change(words[0] == "add", rest);
	return bad_argument(words[0], "white takes add, del or list");
}

} // namespace lgctl
