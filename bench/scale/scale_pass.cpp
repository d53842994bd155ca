/*
 * One housekeeping pass of lychgate, timed exactly: the daemon's own code
 * (lychgate_core) run in this process on the tables of the device root ROOT
 * (a copy of a running device's files), with the account cache loaded as
 * the daemon holds it. Each pass runs on the test clock one minute after the
 * one before, so that the 60-second gates let both its parts run; the
 * online-table sync stays in the process.
 * usage: scale_pass ROOT [passes [first]]
 * Prints "pass-ms" and the milliseconds of each pass; the first runs at
 * minute FIRST (1) of the test clock, so that single passes can take turns
 * with a reference.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfm.h"
#include "fw_cmdline.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/core/main.h"
#include "lychgate/lychgate.h"
#include "platform/evbus/evbus_inproc.h"
#include "tables/account.h"
#include "tables/online.h"

namespace {

const char kUsage[] =
	"usage: scale_pass ROOT [passes [first]]\n"
	"Times lychgate's housekeeping pass (the usage count and the expiry kick),\n"
	"its own code in this process, on the tables of the device root ROOT, one\n"
	"minute of test clock apart (3 passes by default, the first at minute 1, or\n"
	"at minute FIRST); prints \"pass-ms\" and each time.\n";

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "--help") == 0) {
		fputs(kUsage, stdout);
		return 0;
	}
	/* a root, a count: nothing here begins with a dash */
	for (int i = 1; i < argc; i++)
		if (argv[i][0] == '-')
			return fw_bad_argument("scale_pass", argv[i]);
	int passes = argc > 2 ? atoi(argv[2]) : 3;
	int first = argc > 3 ? atoi(argv[3]) : 1;
	if (argc < 2 || argc > 4 || passes <= 0 || first <= 0) {
		fputs(kUsage, stderr);
		return 2;
	}
	setenv("FW_ROOT", argv[1], 1);
	evbus_use_inproc();
	g_acct_tb = get_auth_acct_table();
	g_online_tb = get_auth_ol_table();
	if (!g_acct_tb || !g_online_tb) {
		fprintf(stderr, "scale_pass: cannot open the tables under %s\n", argv[1]);
		return 1;
	}
	reload_account(nullptr, nullptr, 0);

	printf("pass-ms");
	for (int i = first; i < first + passes; i++) {
		prod_cfm_set_val("test.clock.offset", std::to_string(60 * i).c_str());
		prod_cfm_commit();
		auto start = std::chrono::steady_clock::now();
		timer_handler(nullptr, nullptr, 0);
		printf(" %.2f", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
	}
	printf("\n");
	return 0;
}
