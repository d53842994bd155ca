/*
 * lgctl: the administrator's view of the captive portal and its kicks.
 * Reads the tables of the device root FW_ROOT, asks the portal module for
 * its state, and ends sessions through the bus. Exit status: 0 done, 1 the
 * device failed or the thing is not found, 2 bad usage.
 */
#include <arpa/inet.h>

#include <cjson/cJSON.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gateway/portald/client.h"
#include "tools/lgctl/kick.h"
#include "tools/lgctl/report.h"
#include "tools/lgctl/tables.h"

namespace {

constexpr int kBusTimeoutSec = 5;

const char kUsage[] =
	"usage: lgctl [--json] online | accounts | white | module\n"
	"       lgctl [--json] kick ip|mac|user VALUE\n"
	"Shows the online users, the guest accounts with their usage, the white\n"
	"lists or the portal module's state of the device root FW_ROOT, as a table\n"
	"or with --json as JSON; kick ends every session of an IP address, a MAC\n"
	"address or a user name through the bus (broker 127.0.0.1:1883, 5 s) and\n"
	"shows the sessions it ended.\n"
	"Exit status: 0 done, 1 the device failed or no such session, 2 bad usage.\n";

int usage()
{
	fputs(kUsage, stderr);
	return 2;
}

int fail(const std::string &why)
{
	fprintf(stderr, "lgctl: %s\n", why.c_str());
	return 1;
}

int show(bool (*read)(lgctl::Report *), const char *what, bool json)
{
	lgctl::Report r;
	if (!read(&r))
		return fail(std::string("cannot read the ") + what);
	fputs((json ? lgctl::as_json(r) : lgctl::as_table(r)).c_str(), stdout);
	return 0;
}

/* The module's state as JSON, or as "member value" lines with compound members in compact JSON. */
int show_module(bool json)
{
	std::string out, error;
	if (!portald::ask("state", &out, &error))
		return fail("portal module: " + error.substr(0, error.find_last_not_of('\n') + 1));
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> state(cJSON_Parse(out.c_str()), cJSON_Delete);
	if (!state)
		return fail("portal module: its state is no JSON");
	if (json) {
		std::unique_ptr<char, decltype(&free)> text(cJSON_Print(state.get()), free);
		printf("%s\n", text.get());
		return 0;
	}
	lgctl::Report r;
	r.names = {"member", "value"};
	r.numeric = {false, false};
	for (const cJSON *m = state->child; m; m = m->next) {
		std::unique_ptr<char, decltype(&free)> text(cJSON_PrintUnformatted(m), free);
		r.rows.push_back({m->string, cJSON_IsString(m) ? m->valuestring : text.get()});
	}
	fputs(lgctl::as_table(r).c_str(), stdout);
	return 0;
}

bool is_mac(const std::string &v)
{
	if (v.size() != 17)
		return false;
	for (size_t i = 0; i < v.size(); i++)
		if (i % 3 == 2 ? v[i] != ':' : !isxdigit(static_cast<unsigned char>(v[i])))
			return false;
	return true;
}

int kick(const std::string &by, const std::string &value, bool json)
{
	lgctl::Match match;
	in_addr addr;
	if (by == "ip" && inet_pton(AF_INET, value.c_str(), &addr) == 1)
		match = lgctl::Match::IP;
	else if (by == "mac" && is_mac(value))
		match = lgctl::Match::MAC;
	else if (by == "user" && !value.empty())
		match = lgctl::Match::USER;
	else
		return usage();

	std::vector<lgctl::Session> sessions;
	if (!lgctl::find_sessions(match, value, &sessions))
		return fail("cannot read the online users");
	if (sessions.empty())
		return fail("no online user with " + by + " " + value);
	std::vector<std::string> payloads;
	for (const auto &s : sessions)
		payloads.push_back(lgctl::offline_payload(s));
	std::string error;
	if (!lgctl::publish_all(lgctl::kOfflineTopic, payloads, kBusTimeoutSec, &error))
		return fail(error);
	lgctl::Report kicked;
	kicked.names = {"type", "user", "mac", "ip"};
	kicked.numeric = {false, false, false, false};
	for (const auto &s : sessions)
		kicked.rows.push_back({s.type, s.username, s.mac, s.ip});
	fputs((json ? lgctl::as_json(kicked) : lgctl::as_table(kicked)).c_str(), stdout);
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	if (args.size() == 1 && args[0] == "--help") {
		fputs(kUsage, stdout);
		return 0;
	}
	bool json = false;
	for (auto it = args.begin(); it != args.end();) {
		if (*it == "--json") {
			json = true;
			it = args.erase(it);
		} else {
			++it;
		}
	}
	if (args.size() == 1 && args[0] == "online")
		return show(lgctl::online_report, "online users", json);
	if (args.size() == 1 && args[0] == "accounts")
		return show(lgctl::accounts_report, "accounts", json);
	if (args.size() == 1 && args[0] == "white")
		return show(lgctl::white_report, "white lists", json);
	if (args.size() == 1 && args[0] == "module")
		return show_module(json);
	if (args.size() == 3 && args[0] == "kick")
		return kick(args[1], args[2], json);
	return usage();
}
