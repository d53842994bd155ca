// Another process holds a write transaction on the table files (accounts,
// online users, codes) for 3 s: the daemon waits for them inside the store's
// busy timeout, answers nothing it has not written, and catches up after.
#include <algorithm>
#include <thread>

#include "faults_fixture.h"
#include "raw_db.h"
#include "tables/account.h"
#include "tables/portal_auth.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using ::testing::ElementsAre;

TEST_F(FaultTest, TableFilesHeldForThreeSecondsDelayEveryWriteAndLoseNone)
{
	int acct = add_account("guest", 1, "", 0, 0, 100, 200);
	int sms_portal = add_portal(1, SMS_PROVIDER_JXT);
	start_daemon();
	ASSERT_EQ(login(account_login("10.0.1.1")), "0~10.0.1.1~" + std::to_string(portal));
	gw.answer({{200, "1"}});

	testsupport::RawDb ram(root.host("/var/mem.db")), cfg(root.host("/cfg/db/auth.db"));
	ram.exec("BEGIN IMMEDIATE");
	cfg.exec("BEGIN IMMEDIATE");
	auto held = std::chrono::steady_clock::now();
	const auto ips = guests(2, 5);
	std::vector<std::string> storm;
	for (const auto &ip : ips)
		storm.push_back(onekey_login(ip));
	publish_storm("auth.request.auth", storm);
	testsupport::bus_publish_text("auth.user.online", announcement("10.0.3.1"));
	testsupport::bus_publish_text("auth.update.speed", mac_for("10.0.1.1") + "~300~400");
	testsupport::bus_publish_text("auth.send.sms", "t~13800000000~" + std::to_string(sms_portal) + "~");

	// Meanwhile nothing is claimed: no login answered, no row, no code.
	std::this_thread::sleep_until(held + 2500ms);
	EXPECT_EQ(answered().size(), 1u);
	EXPECT_TRUE(results("auth.sms.result").empty());
	EXPECT_EQ(online_count(), 1);
	EXPECT_TRUE(daemon->running());
	std::this_thread::sleep_until(held + 3s);
	ram.exec("COMMIT");
	cfg.exec("COMMIT");

	ASSERT_TRUE(eventually([&] { return answered().size() == 6 && !results("auth.sms.result").empty(); }, 20s))
		<< daemon->output();
	for (const auto &a : answered())
		EXPECT_EQ(a.second, "0") << a.first;
	settle();
	std::vector<std::string> online = ips;
	online.insert(online.end(), {"10.0.1.1", "10.0.3.1"});
	std::sort(online.begin(), online.end());
	EXPECT_EQ(online_ips(), online);
	EXPECT_EQ(kernel_users().size(), 7u);
	db_row_t *row = account(acct);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(row->values[AUTH_ACCT_COL_UP_SPEED].i, 300);
	EXPECT_EQ(row->values[AUTH_ACCT_COL_DOWN_SPEED].i, 400);
	free(row);
	EXPECT_EQ(results("auth.sms.result").front().data, "0~13800000000~0~t");
	EXPECT_EQ(stored_code("13800000000"), last_code());
	EXPECT_EQ(daemon->output().find("database is locked"), std::string::npos) << "a 3 s hold is inside the busy timeout";
}

} // namespace
