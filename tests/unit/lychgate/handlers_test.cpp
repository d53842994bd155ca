// Every session handler run in this process over a table of payloads: the
// process then ends normally, so LeakSanitizer sees any row or result that
// a handler failed to free (the daemon itself only ever ends by a signal).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfm.h"
#include "daemon_tables.h"
#include "device.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/core/main.h"
#include "lychgate/login/login.h"
#include "lychgate/lychgate.h"
#include "lychgate/sessions/sessions.h"
#include "platform/evbus/evbus_inproc.h"
#include "tables/account.h"
#include "tables/online.h"
#include "tables/usermgr.h"
#include "tables/white.h"

namespace {

// One bus message. The payload may hold zero bytes (see int_bytes), so its length has to travel
// with it.
struct Call {
	void (*handler)(const char *, void *, unsigned int);
	const char *topic;
	std::string payload;
};

// The bytes of an int in this machine's order, as the account id payloads carry them. The length
// is given because a small id contains zero bytes, where a plain C string would end.
std::string int_bytes(int v)
{
	return std::string(reinterpret_cast<const char *>(&v), sizeof(v));
}

class Handlers : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;

	// The in-process bus and the setting are put in place before initialize(), which reports
	// success as 1.
	void SetUp() override
	{
		evbus_use_inproc();
		prod_cfm_set_val("pppoeserver.info", "1");
		ASSERT_EQ(initialize(), 1);
	}

	static void run(const Call &c)
	{
		// Handlers get a NUL-terminated copy, as the bus gives them.
		std::vector<char> copy(c.payload.begin(), c.payload.end());
		copy.push_back('\0');
		// The length leaves out the added NUL. The copy is writable, ends right after that NUL and
		// is gone when the call returns, so a handler can't keep a pointer into it.
		c.handler(c.topic, copy.data(), static_cast<unsigned int>(c.payload.size()));
	}
};

TEST_F(Handlers, EveryPathFreesWhatItFetched)
{
	int guest = add_test_account("guest", AUTH_ACCT_PERIOD_TYPE_FOREVER, "", 1);
	int hourly = add_test_account("hourly", AUTH_ACCT_PERIOD_TYPE_PERIOD, "1", 0);
	add_test_account("old", AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2000-1-1", 0);
	db_val_t w[AUTH_WHITE_COL_NUM];
	// Columns not set below stay 0 or null.
	memset(w, 0, sizeof(w));
	w[AUTH_WHITE_COL_ENABLED].i = 1;
	w[AUTH_WHITE_COL_TYPE].i = AUTH_WHITE_HOSTNAME;
	w[AUTH_WHITE_COL_ADDR].s = const_cast<char *>("tv");
	ASSERT_NE(g_white_tb->add(g_white_tb, w), 0);
	db_table_t *clients = get_usermgr_table();
	db_val_t c[USERMGR_COL_NUM];
	memset(c, 0, sizeof(c));
	// The same MAC and host name come back in the upd_hostname row below, and "tv" is also the
	// white-listed host name above.
	c[USERMGR_COL_MAC].s = const_cast<char *>("CC:00:00:00:00:01");
	c[USERMGR_COL_HOSTNAME].s = const_cast<char *>("tv");
	c[USERMGR_COL_REMARK].s = const_cast<char *>("tv");
	ASSERT_NE(clients->add(clients, c), 0);

	// The order matters, as each row works on what the earlier ones left: the logins come first so
	// that the updates and kicks have sessions to find. Between them stand the misses: a MAC
	// ending in 99 that never logged in, account id 9999, and "x", which is shorter than an int.
	// The delete list mixes two real ids with an empty and a non-numeric entry, and the last row
	// logs in an account deleted two rows before.
	const Call calls[] = {
		{user_online, "auth.user.online", "Web~guest~10.0.0.2~02:00:00:00:00:02"},
		{user_online, "auth.user.online", "Web~guest~10.0.0.3~02:00:00:00:00:02"},
		{user_online, "auth.user.online", "PPPoE~hourly~10.0.0.4~02:00:00:00:00:04"},
		{user_online, "auth.user.online", "Web~old~10.0.0.5~02:00:00:00:00:05"},
		{user_online, "auth.user.online", "Web~nobody~10.0.0.6~02:00:00:00:00:06"},
		{user_online, "auth.user.online", "Web~guest"},
		{upd_speed, "auth.update.speed", "02:00:00:00:00:02~-1~512"},
		{upd_speed, "auth.update.speed", "02:00:00:00:00:99~1~2"},
		{upd_all_speed, "auth.update.speed.all", "3~4"},
		{upd_userip, "auth.update.ip", "02:00:00:00:00:02~10.0.0.7"},
		{upd_userip, "auth.update.ip", "02:00:00:00:00:04~10.0.0.8"},
		{upd_hostname, "auth.update.hostname", "CC:00:00:00:00:01~tv"},
		{auth_upd_white, "auth.update.white", ""},
		{upd_online_users, "auth.update.online.users", ""},
		{upd_account, "auth.update.account", int_bytes(guest)},
		{upd_account, "auth.update.account", int_bytes(9999)},
		{upd_account, "auth.update.account", "x"},
		{reload_account, "auth.update.account", int_bytes(guest)},
		{kick_by_type, "auth.user.kick.type", "sms"},
		{kick_by_intf, "auth.user.kick.interface", ""},
		{user_offline, "auth.user.offline", "PPPoE~hourly~02:00:00:00:00:04~10.0.0.4"},
		{user_offline, "auth.user.offline", "Web~x~02:00:00:00:00:09~10.0.0.9"},
		{kick_by_acct_id, "auth.user.kick.id", int_bytes(hourly)},
		{del_account, "auth.delete.account", std::to_string(guest) + "~" + std::to_string(hourly) + "~~x"},
		{auth_reset_accounts, "auth.reset.account.all", ""},
		{user_online, "auth.user.online", "Web~hourly~10.0.0.4~02:00:00:00:00:04"},
	};
	for (const Call &call : calls)
		run(call);
	// These passes run on the tables as the rows left them, with both named accounts already
	// deleted.
	upd_used_time();
	kick_expired_accts();
	timer_handler(nullptr, nullptr, 0);
	kick_by_username("hourly");

	auth_info_t info;
	// The parser takes a writable char pointer, hence a std::string and not a literal.
	std::string rec = "Web~guest~pw~AA:BB:CC:DD:EE:FF~10.0.0.9~x~1";
	parse_auth_info(&rec[0], &info);
	// No session may be left, not even from the last row's login.
	EXPECT_EQ(g_online_tb->count(g_online_tb), 0);
}

} // namespace
