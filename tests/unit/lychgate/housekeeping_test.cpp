// The 60-second gates of the housekeeping and of the expiry kick, on the test
// clock: one second short of a minute after a pass began, nothing runs; at the
// minute both run, also when the pass before ended in a later second.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cfm.h"
#include "daemon_tables.h"
#include "device.h"
#include "lychgate/lychgate.h"
#include "lychgate/main.h"
#include "lychgate/rows.h"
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

} // namespace
