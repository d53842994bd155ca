// Account announcements, usage of hourly accounts, expiry and resets.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "session_fixture.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/email.h"
#include "tables/online.h"
#include "tables/smsuser.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testsupport::eventually;

namespace {

// Checks what the daemon does to accounts and their sessions on bus announcements and in its
// housekeeping passes. The tests write accounts straight into the tables, start the daemon,
// announce logins over the bus and call settle before they read back sessions, kernel users or
// published messages. Tests about time scale or shift the device clock through settings and count
// passes by the table syncs these publish. A row from account() belongs to its caller, so
// used_time frees it once the value is copied out.
int used_time(db_row_t *acct)
{
	int used = acct->values[AUTH_ACCT_COL_USED_TIME].i;
	free(acct);
	return used;
}

class AccountTest : public SessionTest {
protected:
	int used(int id) { return used_time(account(id)); }

	bool expired(int id)
	{
		db_row_t *acct = account(id);
		bool e = auth_acct_is_expired(acct->values);
		free(acct);
		return e;
	}

	int sessions_of(int id)
	{
		db_table_t *tb = get_auth_ol_table();
		db_val_t key;
		key.i = id;
		return tb->count_by(tb, AUTH_OL_COL_USER_ID, key);
	}

	// Moves the device clock (forward only) to local time `when`.
	void move_clock_to(int year, int mon, int day, int hour, int min)
	{
		// struct tm counts years from 1900 and months from 0, so January 2030 becomes 130 and 0.
		struct tm tm = {};
		tm.tm_year = year - 1900;
		tm.tm_mon = mon - 1;
		tm.tm_mday = day;
		tm.tm_hour = hour;
		tm.tm_min = min;
		// A negative value lets mktime work out for itself whether daylight saving applies on that
		// date.
		tm.tm_isdst = -1;
		// The device time already includes the present offset, so only the distance still to go is
		// added to it: with an offset of 1000 and a target 500 seconds ahead, the new offset is
		// 1500.
		long long offset = prod_offset() + static_cast<long long>(mktime(&tm)) - get_device_time();
		set("test.clock.offset", std::to_string(offset));
	}

	long long prod_offset() { return atoll(setting("test.clock.offset").c_str()); }

	// Housekeeping passes that found a PERIOD session each sync the online table.
	void wait_passes(int n)
	{
		// Logins sync the table too, so the count starts from what has been published by now.
		size_t before = published("mesh.sync.table").size();
		ASSERT_TRUE(bus->wait_for("mesh.sync.table", before + static_cast<size_t>(n), 20s));
	}
};

TEST_F(AccountTest, HourlyAccountsUseTheirAllowanceAndAreKickedWhenItIsGone)
{
	set("test.clock.scale", "300");		// a housekeeping pass every 0.2 s
	// The period "1" is one hour, 3600 s. At scale 300 that takes 12 real seconds for one session
	// and about 6 for two, and each pass charges about 60 s per session.
	int one = add_account("one", AUTH_ACCT_PERIOD_TYPE_PERIOD, "1");
	int two = add_account("two", AUTH_ACCT_PERIOD_TYPE_PERIOD, "1");
	start_daemon();
	online("Web", "one", "10.0.0.2", "02:00:00:00:00:02");
	online("Web", "two", "10.0.0.3", "02:00:00:00:00:03");
	online("Web", "two", "10.0.0.4", "02:00:00:00:00:04");
	settle();
	ASSERT_EQ(sessions_of(two), 2);

	// Two sessions use the allowance twice as fast.
	ASSERT_TRUE(eventually([&] { return sessions_of(two) == 0; }, 30s));
	// Both are read right after the kick, because account one is still being charged and would
	// drift away from half of two's usage.
	int two_used = used(two), one_used = used(one);
	// Slack for a loaded machine: a late pass counts the time it missed.
	const int slack = 900;
	EXPECT_GE(two_used, 3600);
	// Each of the two sessions may overshoot by the slack, so the limit is 3600 + 2 * 900 = 5400.
	EXPECT_LT(two_used, 3600 + 2 * slack);
	EXPECT_NEAR(one_used, two_used / 2, slack);
	EXPECT_TRUE(expired(two));
	EXPECT_EQ(sessions_of(one), 1);
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.2"));

	ASSERT_TRUE(eventually([&] { return sessions_of(one) == 0; }, 30s));
	EXPECT_GE(used(one), 3600);
	EXPECT_LT(used(one), 3600 + slack);
	EXPECT_TRUE(expired(one));

	// An announced change restores the whole allowance.
	testsupport::bus_publish_int("auth.update.account", one);
	settle();
	EXPECT_EQ(used(one), 0);
	EXPECT_FALSE(expired(one));
}

TEST_F(AccountTest, LoweredOnlineLimitKicksEveryUserOfTheAccount)
{
	// Two sessions fit the limit of 3. Once it is lowered to 1, both have to go, not just the one
	// in excess.
	int limited = add_account("limited", 1, "", 3);
	int open = add_account("open", 1, "", 0, 7, 1, 2);
	start_daemon();
	online("Web", "limited", "10.0.0.2", "02:00:00:00:00:02");
	online("Web", "limited", "10.0.0.3", "02:00:00:00:00:03");
	online("Web", "open", "10.0.0.4", "02:00:00:00:00:04");
	online("Web", "open", "10.0.0.5", "02:00:00:00:00:05");
	settle();

	db_table_t *accts = get_auth_acct_table();
	db_val_t one;
	one.i = 1;
	// This changes the row alone; the announcement below is what makes the daemon look at it.
	accts->set_col(accts, limited, AUTH_ACCT_COL_ONLINE_LIMIT, one);
	size_t tc = published("api.tc").size();
	testsupport::bus_publish_int("auth.update.account", limited);
	testsupport::bus_publish_int("auth.update.account", open);
	settle();

	EXPECT_EQ(sessions_of(limited), 0);
	EXPECT_EQ(sessions_of(open), 2);
	EXPECT_THAT(kernel_users(), UnorderedElementsAre("10.0.0.4", "10.0.0.5"));
	auto tcs = published("api.tc", tc);
	// The account that was announced without a change keeps its sessions, and its speeds are sent
	// again for each of them.
	EXPECT_THAT(tcs, ElementsAre("op=4,string_info=02:00:00:00:00:04~1~2", "op=4,string_info=02:00:00:00:00:05~1~2"));
	EXPECT_EQ(published("mesh/node1/auth.update.account").size(), 2u);
}

TEST_F(AccountTest, DisabledAccountLosesItsSessions)
{
	int id = add_account("guest");
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	settle();
	db_table_t *accts = get_auth_acct_table();
	db_val_t off;
	off.i = 0;
	accts->set_col(accts, id, AUTH_ACCT_COL_ENABLED, off);
	testsupport::bus_publish_int("auth.update.account", id);
	settle();
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
}

TEST_F(AccountTest, ExpiryAccountIsKickedAtTheFirstPassOfTheNextDayPaddedOrNot)
{
	set("test.clock.scale", "60");		// a housekeeping pass every second
	int padded = add_account("padded", AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2030-01-05");
	// Compared as text, "2030-1-5" would sort after "2030-01-06", because '1' is greater than '0',
	// and this session would outlive its day.
	int bare = add_account("bare", AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2030-1-5");
	add_account("meter", AUTH_ACCT_PERIOD_TYPE_PERIOD, "100000");	// makes passes visible
	start_daemon();
	move_clock_to(2030, 1, 5, 12, 0);
	online("Web", "padded", "10.0.0.2", "02:00:00:00:00:02");
	online("Web", "bare", "10.0.0.3", "02:00:00:00:00:03");
	online("Web", "meter", "10.0.0.4", "02:00:00:00:00:04");
	settle();

	// The expiry date itself still counts as paid, so three passes at noon of that day must leave
	// both sessions alone.
	wait_passes(3);
	EXPECT_EQ(sessions_of(padded), 1);
	EXPECT_EQ(sessions_of(bare), 1);

	move_clock_to(2030, 1, 6, 0, 0);
	wait_passes(3);
	EXPECT_EQ(sessions_of(padded), 0);
	EXPECT_EQ(sessions_of(bare), 0);
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.4"));
}

TEST_F(AccountTest, DeletedAccountsLoseTheirSessionsAndThePayloadIsForwardedAsIs)
{
	int ids[8];
	for (int i = 1; i <= 7; i++)
		ids[i] = add_account("acct" + std::to_string(i));
	// The payload below names the accounts by the literal numbers 4 and 7, so the ids must have
	// been handed out from 1 upwards.
	ASSERT_EQ(ids[4], 4);
	ASSERT_EQ(ids[7], 7);
	start_daemon();
	online("Web", "acct4", "10.0.0.4", "02:00:00:00:00:04");
	online("Web", "acct5", "10.0.0.5", "02:00:00:00:00:05");
	online("Web", "acct7", "10.0.0.7", "02:00:00:00:00:07");
	settle();

	db_table_t *accts = get_auth_acct_table();
	// The rows are gone before the message is sent, so the daemon has to find the sessions by the
	// ids in the payload.
	accts->del(accts, 4);
	accts->del(accts, 7);
	testsupport::bus_publish_text("auth.delete.account", "4~7");
	settle();
	EXPECT_EQ(sessions_of(4), 0);
	EXPECT_EQ(sessions_of(7), 0);
	// Account 5 lies between the two deleted ones, which shows that "4~7" is a list and not a
	// range.
	EXPECT_EQ(sessions_of(5), 1);
	auto fwd = bus->on("mesh/node1/auth.delete.account");
	ASSERT_EQ(fwd.size(), 1u);
	// The four bytes are the three characters and the terminating NUL, which has to survive the
	// forwarding.
	EXPECT_EQ(fwd[0].payload, std::string("4~7\0", 4));
}

TEST_F(AccountTest, ResetClearsSessionsAndCodesButNotEmailCodes)
{
	add_account("guest");
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	settle();
	db_table_t *sms = get_smsuser_table();
	db_table_t *email = get_email_table();
	db_val_t v[4];
	memset(v, 0, sizeof(v));
	v[0].s = const_cast<char *>("13800000000");
	v[1].s = const_cast<char *>("1234");
	ASSERT_NE(sms->add(sms, v), 0);
	v[0].s = const_cast<char *>("guest@example.invalid");
	v[1].s = const_cast<char *>("123456");
	ASSERT_NE(email->add(email, v), 0);
	size_t limits = published("api.connect_limit").size();

	testsupport::bus_publish_text("auth.reset.account.all", "");
	settle();
	EXPECT_EQ(online_count(), 0);
	EXPECT_EQ(sms->count(sms), 0);
	EXPECT_EQ(email->count(email), 1);
	EXPECT_THAT(kernel_users(), IsEmpty());
	auto lim = published("api.connect_limit", limits);
	// The reset lifts the connection limits with one message, without an op=11 for the session it
	// ended.
	EXPECT_THAT(lim, ElementsAre("op=12"));
	EXPECT_THAT(published("api.pppoe_server"), IsEmpty());
	EXPECT_EQ(published("mesh/node1/auth.reset.account.all").size(), 1u);
}

} // namespace
