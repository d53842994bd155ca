#include "tools/lgctl/online.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cjson/cJSON.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "gateway/portald/client.h"
#include "lychgate/core/rows.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"
#include "sysutil.h"
#include "tables/online.h"
#include "tools/lgctl/bus.h"
#include "tools/lgctl/cli.h"
#include "tools/lgctl/device.h"
#include "tools/lgctl/kick.h"
#include "tools/lgctl/report.h"

namespace lgctl {

namespace {

constexpr int kDefaultWaitSec = 5;

std::string upper(std::string s)
{
	for (char &c : s)
		c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
	return s;
}

std::string lower(std::string s)
{
	for (char &c : s)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return s;
}

struct Bytes {
	std::string up = "-", down = "-";
};

/* The module's byte counters by IP; none when it keeps none (the recording backend) or does not answer. */
std::map<std::string, Bytes> module_bytes()
{
	std::map<std::string, Bytes> bytes;
	std::string out, error;
	if (!portald::ask("counters", &out, &error))
		return bytes;
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> all(cJSON_Parse(out.c_str()), cJSON_Delete);
	const cJSON *c;
	cJSON_ArrayForEach(c, all.get())
	{
		const cJSON *up = cJSON_GetObjectItemCaseSensitive(c, "Up");
		const cJSON *down = cJSON_GetObjectItemCaseSensitive(c, "Down");
		if (c->string && cJSON_IsNumber(up) && cJSON_IsNumber(down))
			bytes[c->string] = {std::to_string(static_cast<long long>(up->valuedouble)),
					    std::to_string(static_cast<long long>(down->valuedouble))};
	}
	return bytes;
}

/*
 * The IPv6 addresses the module lets through for each MAC (lower case), as
 * one text joined by ","; none when it learns none (the recording backend)
 * or does not answer.
 */
std::map<std::string, std::string> module_addresses6()
{
	std::map<std::string, std::string> by_mac;
	std::string out, error;
	if (!portald::ask("addresses6", &out, &error))
		return by_mac;
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> all(cJSON_Parse(out.c_str()), cJSON_Delete);
	const cJSON *mac, *a;
	cJSON_ArrayForEach(mac, all.get())
	{
		if (!mac->string || !cJSON_IsArray(mac))
			continue;
		std::string joined;
		cJSON_ArrayForEach(a, mac)
			if (cJSON_IsString(a))
				joined += (joined.empty() ? "" : ",") + std::string(a->valuestring);
		by_mac[lower(mac->string)] = joined;
	}
	return by_mac;
}

/* "vlan NAME" or "ssid NAME", as the daemon finds a guest's portal; `fallback` when it cannot. */
std::string came_through(bool stations, const std::string &ip, const std::string &fallback)
{
	std::string name, missing;
	portal_station_t how = stations ? station_interface(ip.c_str(), &name, &missing) : PORTAL_STA_UNKNOWN;
	if (how == PORTAL_STA_WIRELESS)
		return "ssid " + name;
	if (how == PORTAL_STA_INTERFACE && !name.empty())
		return "vlan " + name;
	return fallback;
}


int show(bool json)
{
	std::string why;
	db_table_t *t = open_existing(kOnline, &why);
	if (!t)
		return fail(why);
	std::string ignored;
	bool stations = open_existing(kStations, &ignored) != nullptr;
	std::map<std::string, Bytes> bytes = module_bytes();
	std::map<std::string, std::string> addresses6 = module_addresses6();
	table_result rows;
	if (!rows.take(t->all(t, rows.res())))
		return fail("cannot read the online users");
	Report r;
	r.names = {"type", "user", "mac", "ip", "ipv6", "via", "start", "left", "up_bytes", "down_bytes", "account"};
	r.numeric = {false, false, false, false, false, false, false, true, true, true, true};
	r.listed = {false, false, false, false, true, false, false, false, false, false, false};
	rows.each([&](db_row_t *row) {
		std::string mac = upper(col_text(row, AUTH_OL_COL_MAC)), ip = col_text(row, AUTH_OL_COL_IP);
		std::string via = came_through(stations, ip, col_text(row, AUTH_OL_COL_INTF));
		long long left = session_seconds_left(row);
		Bytes b = bytes.count(ip) ? bytes[ip] : Bytes();
		auto v6 = addresses6.find(lower(mac));
		std::string ipv6 = v6 == addresses6.end() || v6->second.empty() ? "-" : v6->second;
		r.rows.push_back({col_text(row, AUTH_OL_COL_TYPE), col_text(row, AUTH_OL_COL_USERNAME), mac, ip, ipv6, via,
				  col_text(row, AUTH_OL_COL_START_TIME), left < 0 ? "-" : std::to_string(left), b.up,
				  b.down, std::to_string(row->values[AUTH_OL_COL_USER_ID].i)});
	});
	fputs((json ? as_json(r) : as_table(r)).c_str(), stdout);
	return 0;
}

/* Six hex pairs joined by ":", as the online table holds them. */
bool is_mac(const std::string &v)
{
	if (v.size() != 17)
		return false;
	for (size_t i = 0; i < v.size(); i++)
		if (i % 3 == 2 ? v[i] != ':' : !isxdigit(static_cast<unsigned char>(v[i])))
			return false;
	return true;
}

/* The sessions of that IP, MAC (any case) or user name; false with the reason when unreadable. */
bool find_sessions(db_table_t *t, const std::string &by, const std::string &value, std::vector<Session> *found)
{
	table_result rows;
	if (!rows.take(t->all(t, rows.res())))
		return false;
	rows.each([&](db_row_t *row) {
		Session s{col_text(row, AUTH_OL_COL_TYPE), col_text(row, AUTH_OL_COL_USERNAME),
			  col_text(row, AUTH_OL_COL_MAC), col_text(row, AUTH_OL_COL_IP)};
		bool hit = by == "ip" ? s.ip == value : by == "mac" ? strcasecmp(s.mac.c_str(), value.c_str()) == 0
								    : s.username == value;
		if (hit)
			found->push_back(s);
	});
	return true;
}

/* The sessions of `kicked` whose rows are still there. */
std::vector<std::string> still_online(db_table_t *t, const std::vector<Session> &kicked)
{
	std::vector<std::string> left;
	for (const Session &s : kicked)
		if (row_ptr(t->find(t, AUTH_OL_COL_IP, str_val(s.ip.c_str()))))
			left.push_back(s.ip);
	return left;
}

} // namespace

int online_command(const std::vector<std::string> &words, bool json)
{
	return words.empty() ? show(json) : bad_argument(words[0], "online takes no argument");
}

int online_count(std::string *why)
{
	db_table_t *t = open_existing(kOnline, why);
	return t ? t->count(t) : -1;
}

int kick_command(const std::vector<std::string> &words, bool json)
{
	Options o({"--wait"});
	std::string bad;
	if (!o.parse(words, &bad))
		return bad_argument(bad);
	const auto &p = o.positional();
	if (p.size() != 2)
		return bad_argument(p.size() > 2 ? p[2] : "kick", "kick takes ip, mac or user and the value");
	const std::string &by = p[0], &value = p[1];
	in_addr addr;
	if (by != "ip" && by != "mac" && by != "user")
		return bad_argument(by, "kick takes ip, mac or user");
	if ((by == "ip" && inet_pton(AF_INET, value.c_str(), &addr) != 1) || (by == "mac" && !is_mac(value)) ||
	    value.empty())
		return bad_argument(value, "not " + std::string(by == "ip" ? "an IPv4 address" : by == "mac" ? "a MAC address" : "a user name"));
	int wait_s = kDefaultWaitSec;
	if (o.has("--wait") && !read_int(o.get("--wait"), 0, 3600, &wait_s))
		return bad_argument(o.get("--wait"), "--wait takes seconds, 0 to 3600");

	std::string why;
	db_table_t *t = open_existing(kOnline, &why);
	if (!t)
		return fail(why);
	std::vector<Session> sessions;
	if (!find_sessions(t, by, value, &sessions))
		return fail("cannot read the online users");
	if (sessions.empty())
		return fail("no online user with " + by + " " + value);
	std::vector<BusMessage> messages;
	for (const auto &s : sessions)
		messages.push_back(text_message(kOfflineTopic, offline_payload(s)));
	std::string error;
	if (!publish(messages, kBusTimeoutSec, &error))
		return fail(error);

	/* done once the daemon has taken the rows out */
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
	std::vector<std::string> left = still_online(t, sessions);
	while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		left = still_online(t, sessions);
	}
	Report kicked;
	kicked.names = {"type", "user", "mac", "ip"};
	kicked.numeric = {false, false, false, false};
	for (const auto &s : sessions)
		kicked.rows.push_back({s.type, s.username, upper(s.mac), s.ip});
	fputs((json ? as_json(kicked) : as_table(kicked)).c_str(), stdout);
	if (!left.empty())
		return fail("still online after " + std::to_string(wait_s) + " s: " + left.front() +
			    (left.size() > 1 ? " and " + std::to_string(left.size() - 1) + " more" : ""));
	return 0;
}

} // namespace lgctl
