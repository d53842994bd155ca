// Every topic of the daemon, driven through the in-process bus with real
// tables in a scratch device root, as the web server and the other modules
// publish them. Input: the topic, a newline, then the payload.
//
// The process runs in a network namespace of its own, with nothing on the
// PATH: the notifications to the web server, the gateways and the shell
// commands reach nothing, and no host state is touched. The kernel channel's
// sockets are missing from the scratch root, so its calls fail at once.
#include <sched.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfm.h"
#include "evbus.h"
#include "fuzz/support/scratch_root.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/core/main.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "platform/evbus/evbus_inproc.h"
#include "tables/account.h"
#include "tables/portal_auth.h"
#include "tables/white.h"

namespace {

// Handlers that ignore their payload and restart the portal module (its
// commands and the redirect's set-up): nothing a payload can reach, at the
// cost of forks. Their state changes come from the tables, not from here.
const char *const payload_free_topics[] = {
	"portal.ssid.change", "portal.rule.change", "portal.restart", "portal.reset.redirect",
	"portal.update.aging.time", "portal.update.online.time", "portal.update.white.url",
};

bool is_payload_free(const std::string &topic)
{
	for (const char *t : payload_free_topics)
		if (topic == t)
			return true;
	return false;
}

// Handlers publish further messages (a portal login becomes "auth.request.auth",
// a kernel kick "auth.user.offline"): the loop runs until those have had their turn.
constexpr int kRounds = 3;
const char kDrained[] = "fuzz.drained";
int round_no;

void drained(const char *, void *, unsigned int)
{
	if (++round_no < kRounds)
		evbus_publish(kDrained, "", 0);
	else
		evbus_stop();
}

void fail(const char *what)
{
	fprintf(stderr, "bus_topics: %s\n", what);
	abort();
}

void isolate()
{
	if (unshare(CLONE_NEWNET) != 0)
		fail("a network namespace of its own needs root (CAP_SYS_ADMIN)");
	std::string empty = fuzz::scratch_root() + "/nothing";
	mkdir(empty.c_str(), 0755);
	setenv("PATH", empty.c_str(), 1);
}

void add_account(const char *name, int period_type, const char *period, int online_limit)
{
	db_val_t v[AUTH_ACCT_COL_NUM];
	memset(v, 0, sizeof(v));
	v[AUTH_ACCT_COL_ENABLED].i = 1;
	v[AUTH_ACCT_COL_USERNAME].s = const_cast<char *>(name);
	v[AUTH_ACCT_COL_PASSWORD].s = const_cast<char *>("pw");
	v[AUTH_ACCT_COL_PERIOD_TYPE].i = period_type;
	v[AUTH_ACCT_COL_PERIOD].s = const_cast<char *>(period);
	v[AUTH_ACCT_COL_ONLINE_LIMIT].i = online_limit;
	db_table_t *accounts = get_auth_acct_table();
	if (!accounts || !accounts->add(accounts, v))
		fail("cannot add an account");
}

// Rows the web server would have written: portals of each kind (ids 1 to 4), accounts, a white entry.
void write_tables()
{
	db_table_t *portals = get_portal_auth_table();
	for (int type : {WEB_AUTH_TYPE_PASSWORD, WEB_AUTH_TYPE_NO_PASSWORD, WEB_AUTH_TYPE_SMS, WEB_AUTH_TYPE_EMAIL}) {
		db_val_t v[PORTAL_COL_NUM];
		memset(v, 0, sizeof(v));
		v[PORTAL_COL_AUTH_TYPE].i = type;
		v[PORTAL_COL_EXPIRE_TIME].i = 24;
		if (!portals || !portals->add(portals, v))
			fail("cannot add a portal");
	}
	add_account("guest", AUTH_ACCT_PERIOD_TYPE_FOREVER, "", 1);
	add_account("hourly", AUTH_ACCT_PERIOD_TYPE_PERIOD, "1", 0);
	add_account("old", AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2000-1-1", 0);
	db_table_t *white = get_auth_white_table();
	db_val_t w[AUTH_WHITE_COL_NUM];
	memset(w, 0, sizeof(w));
	w[AUTH_WHITE_COL_ENABLED].i = 1;
	w[AUTH_WHITE_COL_TYPE].i = AUTH_WHITE_HOSTNAME;
	w[AUTH_WHITE_COL_ADDR].s = const_cast<char *>("tv");
	if (!white || !white->add(white, w))
		fail("cannot add a white entry");
}

// Defaults of this target, before the command line's flags (later ones win).
// The tables, caches and worker queues keep state from one input to the next,
// so most inputs end with more blocks than they began with, and libFuzzer's
// leak check after each such input (a scan of the whole heap) would take four
// fifths of the time: LeakSanitizer checks once at the end of the run instead.
// 1024 bytes hold every field of every payload at its limit; longer lists of
// ids only make each input slower.
void add_default_flags(int *argc, char ***argv)
{
	static char no_leak_scan[] = "-detect_leaks=0", max_len[] = "-max_len=1024";
	static std::vector<char *> args;
	args.assign(*argv, *argv + *argc);
	args.insert(args.begin() + 1, {no_leak_scan, max_len});
	*argc = static_cast<int>(args.size());
	args.push_back(nullptr);
	*argv = args.data();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	add_default_flags(argc, argv);
	fuzz::scratch_root();
	isolate();
	evbus_use_inproc();
	prod_cfm_set_val("pppoeserver.info", "1");
	write_tables();
	if (!initialize_session())
		fail("the session side did not start");
	subscribe_portal_topics();
	subscribe_session_topics();
	evbus_subscribe(kDrained, drained);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string input(reinterpret_cast<const char *>(data), size);
	size_t nl = input.find('\n');
	if (nl == std::string::npos || nl == 0)
		return 0;
	std::string topic = input.substr(0, nl);
	if (is_payload_free(topic) || topic == kDrained || topic.find('\0') != std::string::npos)
		return 0;
	std::string payload = input.substr(nl + 1);
	if (evbus_publish(topic.c_str(), payload.data(), static_cast<unsigned int>(payload.size())) != 0)
		return 0;
	round_no = 0;
	evbus_publish(kDrained, "", 0);
	evbus_run();
	return 0;
}
