/*
 * lgctl: the operator's tool of the captive portal. Reads and changes the
 * tables of the device root FW_ROOT as the web server does, announcing each
 * change on the bus, and asks the portal module for its state. Exit status:
 * 0 done, 1 the device failed or the thing is not found, 2 bad usage.
 */
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fw_cmdline.h"
#include "gateway/portald/client.h"
#include "tools/lgctl/accounts.h"
#include "tools/lgctl/cli.h"
#include "tools/lgctl/online.h"
#include "tools/lgctl/portals.h"
#include "tools/lgctl/report.h"
#include "tools/lgctl/status.h"
#include "tools/lgctl/vouchers.h"
#include "tools/lgctl/white.h"

namespace {

const char kUsage[] =
	"usage: lgctl [--json] COMMAND [ARGUMENTS]\n"
	"The operator's tool of the captive portal of the device root FW_ROOT.\n"
	"  status                          portal, module, daemon, guests, portals\n"
	"  online                          sessions: time left, VLAN or SSID, bytes\n"
	"  kick ip|mac|user VALUE [--wait S]   end sessions, wait until gone (5 s)\n"
	"  account list | add NAME | set NAME | enable NAME | disable NAME | delete NAME\n"
	"      --password P|- | --random-password, --hours H | --until YYYY-MM-DD |\n"
	"      --forever, --online-limit N, --conn-limit N, --up N, --down N,\n"
	"      --remark TEXT, --disabled (add)\n"
	"  voucher make N --hours H [--speed UP/DOWN] [--prefix P] [--html FILE]\n"
	"  voucher list | revoke NAME... | revoke --unused\n"
	"  portal list | set ID [--kind onekey|account|sms|email] [--hours H]\n"
	"      [--interfaces vlan:NAME,ssid:NAME,...] [--name TEXT]\n"
	"      [--sms-provider jxt|nexmo|custom] [--sms-user U] [--sms-password P|-]\n"
	"      [--sms-key K] [--sms-secret S|-] [--sms-url URL] [--sms-content TEXT]\n"
	"      [--sms-encoding E] [--sms-fail-marker M] [--email-server HOST]\n"
	"      [--email-port N] [--email-ssl 0|1] [--email-account MAILBOX]\n"
	"      [--email-password P|-] [--email-max-user N] [--email-content TEXT]\n"
	"  white list | add ip|mac|host VALUE [--remark TEXT] | del ip|mac|host VALUE\n"
	"  module                          the portal module's state\n"
	"  accounts                        as account list\n"
	"--json prints JSON instead of a table. Changes are announced on the broker\n"
	"127.0.0.1:1883 (5 s). Passwords are never shown, but one just made.\n"
	"Exit status: 0 done, 1 the device failed or no such thing, 2 bad usage.\n"
	"See lgctl(1).\n";

/* The module's state as JSON, or as "member value" lines with compound members in compact JSON. */
int show_module(const std::vector<std::string> &words, bool json)
{
	if (!words.empty())
		return lgctl::bad_argument(words[0], "module takes no argument");
	std::string out, error;
	if (!portald::ask("state", &out, &error))
		return lgctl::fail("portal module: " + error.substr(0, error.find_last_not_of('\n') + 1));
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> state(cJSON_Parse(out.c_str()), cJSON_Delete);
	if (!state)
		return lgctl::fail("portal module: its state is no JSON");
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

struct Command {
	const char *name;
	int (*run)(const std::vector<std::string> &words, bool json);
};

int list_accounts(const std::vector<std::string> &words, bool json)
{
	std::vector<std::string> list = {"list"};
	list.insert(list.end(), words.begin(), words.end());
	return lgctl::account_command(list, json);
}

const Command kCommands[] = {
	{"status", lgctl::status_command},	{"online", lgctl::online_command},
	{"kick", lgctl::kick_command},		{"account", lgctl::account_command},
	{"accounts", list_accounts},		{"voucher", lgctl::voucher_command},
	{"portal", lgctl::portal_command},	{"white", lgctl::white_command},
	{"module", show_module},
};

} // namespace

int main(int argc, char **argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	bool json = false;
	while (!args.empty() && args[0].compare(0, 2, "--") == 0) {
		if (args[0] == "--help") {
			fputs(kUsage, stdout);
			return 0;
		}
		if (args[0] == "--version")
			return fw_print_version("lgctl");
		if (args[0] != "--json")
			return lgctl::bad_argument(args[0]);
		json = true;
		args.erase(args.begin());
	}
	/* --json after the command, as the first versions took it */
	for (auto it = args.begin(); it != args.end();)
		if (*it == "--json") {
			json = true;
			it = args.erase(it);
		} else {
			++it;
		}
	if (args.empty()) {
		fputs(kUsage, stderr);
		return 2;
	}
	for (const Command &c : kCommands)
		if (args[0] == c.name)
			return c.run(std::vector<std::string>(args.begin() + 1, args.end()), json);
	return lgctl::bad_argument(args[0], "no such command");
}
