/*
 * Checks the device's clock against the real one: uptime and device time under a configured scale
 * and offset, the date texts made from them, and the language switch. Since time moves on during a
 * test, a reading is taken between two readings of the real clock and must lie between them, after
 * the same scale and offset are applied to both. The settings are written through prod_cfm_set_val
 * before the clock is read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "cfm.h"
#include "device.h"
#include "sysutil.h"

namespace {

// CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC leaves out.
double real_uptime()
{
	timespec ts;
	clock_gettime(CLOCK_BOOTTIME, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* time() reads a coarse clock that may lag the one the device time follows */
time_t real_now()
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return ts.tv_sec;
}

class Clock : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;

	// A failed ASSERT in this helper leaves the helper alone; the test that called it goes on.
	void set(const char *key, const char *value) { ASSERT_EQ(prod_cfm_set_val(key, value), 0); }
};

TEST_F(Clock, FollowsTheRealClockByDefault)
{
	EXPECT_EQ(get_clock_scale(), 1.0);
	double before = real_uptime();
	long up = get_sys_uptime();
	EXPECT_GE(up, static_cast<long>(before));
	EXPECT_LE(up, static_cast<long>(real_uptime()));
	time_t t0 = real_now();
	long long now = get_device_time();
	EXPECT_GE(now, t0);
	EXPECT_LE(now, real_now());
}

TEST_F(Clock, OffsetMovesUptimeAndDeviceTime)
{
	set("test.clock.offset", "3600");
	double before = real_uptime();
	long up = get_sys_uptime();
	EXPECT_GE(up, static_cast<long>(before) + 3600);
	EXPECT_LE(up, static_cast<long>(real_uptime()) + 3600);
	time_t t0 = real_now();
	long long now = get_device_time();
	EXPECT_GE(now, t0 + 3600);
	EXPECT_LE(now, real_now() + 3600);
}

TEST_F(Clock, ScaleSpeedsUptimeAndDeviceTimeUp)
{
	set("test.clock.scale", "10");
	EXPECT_EQ(get_clock_scale(), 10.0);
	double before = real_uptime();
	long up = get_sys_uptime();
	double after = real_uptime();
	// The scale applies before the fraction is cut: 12.3 seconds of uptime read as 123, not 120.
	EXPECT_GE(up, static_cast<long>(before * 10));
	EXPECT_LE(up, static_cast<long>(after * 10));

	time_t t0 = real_now();
	before = real_uptime();
	long long now = get_device_time();
	after = real_uptime();
	// Device time gains the extra uptime, which is scale minus one times the real one: after 100
	// seconds up it runs 900 ahead. The 1 added to the upper bound covers two fractions that
	// together make a full second.
	EXPECT_GE(now, t0 + static_cast<long long>(before * 9));
	EXPECT_LE(now, real_now() + static_cast<long long>(after * 9) + 1);
}

TEST_F(Clock, ScaleAndOffsetCombine)
{
	set("test.clock.scale", "2.5");
	set("test.clock.offset", "-100");
	EXPECT_EQ(get_clock_scale(), 2.5);
	double before = real_uptime();
	long up = get_sys_uptime();
	// Scales first and then shifts: 100 seconds of real uptime give 150.
	EXPECT_GE(up, static_cast<long>(before * 2.5 - 100));
	EXPECT_LE(up, static_cast<long>(real_uptime() * 2.5 - 100));
}

TEST_F(Clock, InvalidScaleMeansRealTime)
{
	// A scale must be a complete number from 1 to 1000000; slowing down and trailing text are
	// refused as well.
	for (const char *text : {"0.5", "0", "-3", "abc", "", "2x", "inf", "nan", "1e300", "1000001"}) {
		set("test.clock.scale", text);
		EXPECT_EQ(get_clock_scale(), 1.0) << text;
		/* a scale too big for the clock's types is no scale at all */
		EXPECT_LE(get_sys_uptime(), static_cast<long>(real_uptime())) << text;
		EXPECT_LE(get_device_time(), real_now()) << text;
	}
	set("test.clock.scale", "1000000");
	EXPECT_EQ(get_clock_scale(), 1e6);
}

TEST_F(Clock, DateTextsAreZeroPaddedLocalTime)
{
	setenv("TZ", "UTC", 1);
	tzset();
	const long long target = 1614834367;	/* 2021-03-04 05:06:07 UTC */
	set("test.clock.offset", std::to_string(target - time(nullptr)).c_str());
	EXPECT_STREQ(get_date_str(), "2021-03-04");
	// Leaves out the last digit because seconds may pass after the offset was set; the text
	// matches up to 05:06:09.
	EXPECT_EQ(std::string(get_datetime_str()).substr(0, 18), "2021-03-04 05:06:0");
	EXPECT_EQ(std::string(get_datetime_str()).size(), 19u);

	// POSIX counts zones westward, so CST-8 lies eight hours east of UTC and 05 becomes 13.
	setenv("TZ", "CST-8", 1);
	tzset();
	EXPECT_EQ(std::string(get_datetime_str()).substr(0, 15), "2021-03-04 13:0");
	// The zone belongs to the whole process, so it is reset for the tests that follow.
	unsetenv("TZ");
	tzset();
}

TEST_F(Clock, DateBuffersArePerThread)
{
	const char *mine = get_datetime_str();
	const char *theirs = nullptr;
	std::thread([&] { theirs = get_datetime_str(); }).join();
	// Compares the addresses alone; the other thread has ended, so its buffer must not be read.
	EXPECT_NE(mine, theirs);
}

TEST_F(Clock, LanguageIsChineseOnlyForCn)
{
	// With no language set the answer is no; below, the match is exact and case-sensitive.
	EXPECT_EQ(lang_is_cn(), 0);
	for (auto c : {std::make_pair("cn", 1), std::make_pair("en", 0), std::make_pair("CN", 0),
		       std::make_pair("cnx", 0), std::make_pair("", 0)}) {
		set("sys.language", c.first);
		EXPECT_EQ(lang_is_cn() != 0, c.second == 1) << c.first;
	}
}

} // namespace
