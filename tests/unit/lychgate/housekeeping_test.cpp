// The 60-second gates of the housekeeping and of the expiry kick, on the test
// clock: one second short of a minute after a pass began, nothing runs; at the
// minute both run, also when the pass before ended in a later second.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cfm.h"
#include "daemon_tables.h"
#include "device.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/core/main.h"
#include "lychgate/core/rows.h"
#include "lychgate/lychgate.h"
#include "platform/evbus/evbus_inproc.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"

namespace {

long real_uptime()
{
	timespec ts;
	clock_gettime(CLOCK_BOOTTIME, &ts);
	return ts.tv_sec;
}

class HousekeepingGate : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;

	void SetUp() override
	{
		evbus_use_inproc();
		ASSERT_EQ(initialize(), 1);
	}

	// Sets the test clock so that the device uptime reads `target` now.
	static void set_uptime(long target)
	{
		prod_cfm_set_val("test.clock.offset", std::to_string(target - real_uptime()).c_str());
		prod_cfm_commit();
	}

	// The steps of a test take far less than a second: begin them early in a
	// second, so that the real clock never ticks between a set_uptime and its use.
	static void wait_for_second_start()
	{
		for (;;) {
			timespec ts;
			clock_gettime(CLOCK_BOOTTIME, &ts);
			if (ts.tv_nsec < 100 * 1000 * 1000)
				return;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}

	static void add_session(int acct, const char *mac, const char *ip, int last_check)
	{
		db_val_t v[OL_COL_NUM];
		memset(v, 0, sizeof(v));
		v[AUTH_OL_COL_TYPE].s = const_cast<char *>("Web");
		v[AUTH_OL_COL_USER_ID].i = acct;
		v[AUTH_OL_COL_MAC].s = const_cast<char *>(mac);
		v[AUTH_OL_COL_IP].s = const_cast<char *>(ip);
		v[AUTH_OL_COL_LAST_CHECK].i = last_check;
		ASSERT_NE(g_online_tb->add(g_online_tb, v), 0);
	}

	// Each usage pass stamps every row with its uptime while an hourly session is online.
	static int stamp_of(const char *mac)
	{
		row_ptr row(g_online_tb->find(g_online_tb, AUTH_OL_COL_MAC, str_val(mac)));
		return row ? row->values[AUTH_OL_COL_LAST_CHECK].i : -1;
	}
};

TEST_F(HousekeepingGate, RunsAMinuteAfterAPassBeganHoweverLongItTook)
{
	int meter = add_test_account("meter", AUTH_ACCT_PERIOD_TYPE_PERIOD, "1000");
	int old = add_test_account("old", AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2000-01-01");

	wait_for_second_start();
	// Far beyond any pass an earlier test of this process made.
	const long begin = real_uptime() + 10000000;
	set_uptime(begin);
	add_session(meter, "02:00:00:00:00:01", "10.0.0.1", static_cast<int>(begin));

	// A pass that ends a second after it began: the account table is held
	// while the device clock moves on.
	ASSERT_NE(g_acct_tb->lock(g_acct_tb), 0);
	std::thread pass([] { timer_handler(nullptr, nullptr, 0); });
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	set_uptime(begin + 1);
	g_acct_tb->unlock(g_acct_tb);
	pass.join();
	ASSERT_EQ(stamp_of("02:00:00:00:00:01"), begin);

	add_session(old, "02:00:00:00:00:02", "10.0.0.2", static_cast<int>(begin));
	set_uptime(begin + 59);
	timer_handler(nullptr, nullptr, 0);
	EXPECT_EQ(stamp_of("02:00:00:00:00:01"), begin) << "59 seconds after the pass began";
	EXPECT_NE(stamp_of("02:00:00:00:00:02"), -1) << "59 seconds after the expiry kick";

	set_uptime(begin + 60);
	timer_handler(nullptr, nullptr, 0);
	EXPECT_EQ(stamp_of("02:00:00:00:00:01"), begin + 60);
	EXPECT_EQ(stamp_of("02:00:00:00:00:02"), -1) << "the expired account's session is kicked";
}

// The usage pass on the test clock: each session of an hourly account adds
// what passed since its stamp, whether or not the cache knows the account as
// hourly; sessions of other accounts add nothing and move no stamp.
class UsagePass : public HousekeepingGate {
protected:
	long now = 0;

	void SetUp() override
	{
		HousekeepingGate::SetUp();
		wait_for_second_start();
		now = real_uptime() + 20000000;
		set_uptime(now);
	}

	static int used_of(int id)
	{
		row_ptr row(g_acct_tb->get(g_acct_tb, id));
		return row ? row->values[AUTH_ACCT_COL_USED_TIME].i : -1;
	}

	static int cached_used_of(const char *name)
	{
		db_row_t *row = cached_acct_by_name(name);
		return row ? row->values[AUTH_ACCT_COL_USED_TIME].i : -1;
	}
};

TEST_F(UsagePass, EverySessionOfAnHourlyAccountCountsAndEveryStampMoves)
{
	int two = add_test_account("two", AUTH_ACCT_PERIOD_TYPE_PERIOD, "10");
	int one = add_test_account("one", AUTH_ACCT_PERIOD_TYPE_PERIOD, "10");
	int fresh = add_test_account("fresh", AUTH_ACCT_PERIOD_TYPE_PERIOD, "10");
	int forever = add_test_account("forever", AUTH_ACCT_PERIOD_TYPE_FOREVER, "");
	reload_account(nullptr, nullptr, 0);
	const int t = static_cast<int>(now);
	add_session(two, "02:00:00:00:00:01", "10.0.0.1", t - 60);
	add_session(two, "02:00:00:00:00:02", "10.0.0.2", t - 30);
	add_session(one, "02:00:00:00:00:03", "10.0.0.3", t - 60);
	add_session(fresh, "02:00:00:00:00:04", "10.0.0.4", t);
	add_session(forever, "02:00:00:00:00:05", "10.0.0.5", t - 60);
	add_session(0, "02:00:00:00:00:06", "10.0.0.6", t - 60);

	upd_used_time();

	EXPECT_EQ(used_of(two), 90) << "two sessions count twice";
	EXPECT_EQ(used_of(one), 60);
	EXPECT_EQ(used_of(fresh), 0);
	EXPECT_EQ(used_of(forever), 0);
	EXPECT_EQ(cached_used_of("two"), 90) << "the cache is reloaded";
	for (const char *mac : {"02:00:00:00:00:01", "02:00:00:00:00:05", "02:00:00:00:00:06"})
		EXPECT_EQ(stamp_of(mac), t) << mac;
}

// Accounts are written by ranges of consecutive ids and by lists: whichever
// an account falls in, it gets what its sessions add, and no other does.
TEST_F(UsagePass, EveryAccountGetsItsOwnTimeHoweverItsIdsRunTogether)
{
	// 70 runs of 8 hourly accounts with sessions, more than are written as
	// ranges, each followed by one without; then a few scattered ones.
	const int t = static_cast<int>(now);
	std::vector<int> with, without;
	ASSERT_NE(g_acct_tb->lock(g_acct_tb), 0);
	ASSERT_NE(g_online_tb->lock(g_online_tb), 0);
	for (int n = 0; n < 70 * 9 + 6; n++) {
		std::string name = "h" + std::to_string(n);
		int id = add_test_account(name.c_str(), AUTH_ACCT_PERIOD_TYPE_PERIOD, "10");
		bool online = n < 70 * 9 ? n % 9 != 8 : n % 2 == 0;
		(online ? with : without).push_back(id);
		if (online) {
			char mac[18], ip[24];
			snprintf(mac, sizeof(mac), "02:00:00:00:%02X:%02X", n / 256, n % 256);
			snprintf(ip, sizeof(ip), "10.1.%d.%d", n / 256, n % 256 + 1);
			add_session(id, mac, ip, t - 60);
		}
	}
	g_online_tb->unlock(g_online_tb);
	g_acct_tb->unlock(g_acct_tb);

	upd_used_time();

	int wrong = 0;
	for (int id : with)
		wrong += used_of(id) != 60;
	for (int id : without)
		wrong += used_of(id) != 0;
	EXPECT_EQ(wrong, 0) << with.size() << " with sessions, " << without.size() << " without";
}

TEST_F(UsagePass, TheTableNotTheCacheSaysWhichAccountsAreHourly)
{
	// Each is the only session of its pass, its account changed behind the
	// cache: disabled (never cached), made hourly or made unlimited by the web
	// server with the announcement not yet handled.
	int off = add_test_account("off", AUTH_ACCT_PERIOD_TYPE_PERIOD, "10");
	int promoted = add_test_account("promoted", AUTH_ACCT_PERIOD_TYPE_FOREVER, "");
	int demoted = add_test_account("demoted", AUTH_ACCT_PERIOD_TYPE_PERIOD, "10");
	ASSERT_NE(g_acct_tb->set_col(g_acct_tb, off, AUTH_ACCT_COL_ENABLED, int_val(0)), 0);
	struct Step {
		int id;
		int period_type;	/* written behind the cache, 0 for none */
		int used;
	} steps[] = {
		{off, 0, 60},
		{promoted, AUTH_ACCT_PERIOD_TYPE_PERIOD, 60},
		{demoted, AUTH_ACCT_PERIOD_TYPE_FOREVER, 0},
	};
	int t = static_cast<int>(now);
	for (const Step &step : steps) {
		SCOPED_TRACE(step.id);
		reload_account(nullptr, nullptr, 0);
		if (step.period_type) {
			ASSERT_NE(g_acct_tb->set_col(g_acct_tb, step.id, AUTH_ACCT_COL_PERIOD_TYPE, int_val(step.period_type)),
				  0);
		}
		g_online_tb->clear(g_online_tb);
		add_session(step.id, "02:00:00:00:00:01", "10.0.0.1", t - 60);
		upd_used_time();
		EXPECT_EQ(used_of(step.id), step.used);
		EXPECT_EQ(stamp_of("02:00:00:00:00:01"), step.used ? t : t - 60);
	}
}

TEST_F(UsagePass, SessionsOfOtherAccountsOnlyKeepTheirStampsAndTheCache)
{
	int forever = add_test_account("forever", AUTH_ACCT_PERIOD_TYPE_FOREVER, "");
	int idle = add_test_account("idle", AUTH_ACCT_PERIOD_TYPE_PERIOD, "10");
	reload_account(nullptr, nullptr, 0);
	const int t = static_cast<int>(now);
	add_session(forever, "02:00:00:00:00:01", "10.0.0.1", t - 60);
	// A cached row stands for the cache itself: a reload would replace it.
	db_row_t *cached = cached_acct_by_name("forever");

	upd_used_time();
	EXPECT_EQ(stamp_of("02:00:00:00:00:01"), t - 60);
	EXPECT_EQ(cached_acct_by_name("forever"), cached);

	// An hourly session that adds nothing yet still moves every stamp.
	add_session(idle, "02:00:00:00:00:02", "10.0.0.2", t);
	upd_used_time();
	EXPECT_EQ(stamp_of("02:00:00:00:00:01"), t);
	EXPECT_EQ(used_of(idle), 0);
	EXPECT_EQ(cached_acct_by_name("forever"), cached) << "nothing changed: no reload";
}

// The expiry kick's query only narrows the candidates: each account is judged
// as the login check judges it, whatever its "period" text holds.
TEST_F(UsagePass, ExpiryKickEndsTheSessionsOfExactlyTheAccountsThatRanOut)
{
	struct Case {
		int type;
		const char *period;
		int used;
		bool kicked;
	} cases[] = {
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, "1", 3600, true},
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, "1", 3599, false},
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, "0010", 36000, true},
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, "0010", 35999, false},
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, " 2", 7200, true},
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, "2h", 7200, true},
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, "2h", 7199, false},
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, "many", 0, true},
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, "", 0, true},
		{AUTH_ACCT_PERIOD_TYPE_PERIOD, "99999999999", 2000000000, false},
		{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2000-01-01", 0, true},
		{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2000-1-1", 0, true},
		{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "999-1-1", 0, true},	/* after today as text */
		{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "9999-1-1", 0, false},
		{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "9999-01-01", 0, false},
		{AUTH_ACCT_PERIOD_TYPE_EXPIRY, get_date_str(), 0, false},
		{AUTH_ACCT_PERIOD_TYPE_FOREVER, "", 0, false},
	};
	const int t = static_cast<int>(now);
	int n = 0;
	for (const Case &c : cases) {
		std::string name = "acct" + std::to_string(n);
		int id = add_test_account(name.c_str(), c.type, c.period);
		ASSERT_NE(g_acct_tb->set_col(g_acct_tb, id, AUTH_ACCT_COL_USED_TIME, int_val(c.used)), 0);
		char mac[18], ip[24];
		snprintf(mac, sizeof(mac), "02:00:00:00:01:%02X", n);
		snprintf(ip, sizeof(ip), "10.0.1.%d", n + 1);
		add_session(id, mac, ip, t);
		n++;
	}

	timer_handler(nullptr, nullptr, 0);

	n = 0;
	for (const Case &c : cases) {
		char mac[18];
		snprintf(mac, sizeof(mac), "02:00:00:00:01:%02X", n++);
		EXPECT_EQ(stamp_of(mac) == -1, c.kicked) << "type " << c.type << " period '" << c.period << "' used " << c.used;
	}
}

} // namespace
