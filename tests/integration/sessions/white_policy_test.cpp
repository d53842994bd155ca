// White list to the kernel, speeds and connection limits to their modules.
#include <signal.h>

#include <cstdlib>
#include <regex>

#include "session_fixture.h"
#include "tables/account.h"
#include "tables/online.h"
#include "tables/white.h"

using ::testing::ElementsAre;

namespace {

std::vector<std::string> macs_added(const std::vector<KernelRequest> &reqs)
{
	std::vector<std::string> macs;
	for (auto &r : reqs)
		if (r.op == "add_white_list" && r.message.find("\"Mac\"") != std::string::npos)
			macs.push_back(r.message);
	return macs;
}

TEST_F(SessionTest, WhiteListReachesTheKernelAtStartAndOnAnnouncement)
{
	add_white(1, AUTH_WHITE_IP, "10.1.1.1");
	add_white(1, AUTH_WHITE_MAC, "AA:00:00:00:00:01");
	add_white(1, AUTH_WHITE_HOSTNAME, "printer");
	add_white(0, AUTH_WHITE_MAC, "AA:00:00:00:00:99");
	add_client("BB:00:00:00:00:01", "printer", "");
	add_client("BB:00:00:00:00:02", "printer", "");
	add_client("BB:00:00:00:00:03", "laptop", "");
	start_daemon();

	EXPECT_THAT(kernel_white("Ip"), ElementsAre("10.1.1.1"));
	EXPECT_THAT(kernel_white("Mac"), ElementsAre("AA:00:00:00:00:01", "BB:00:00:00:00:01", "BB:00:00:00:00:02"));

	// The URL list's clear, then one clear and one add per entry for each list.
	auto reqs = kernel_requests();
	EXPECT_EQ(kernel_requests("clear_white_list").size(), 3u);
	EXPECT_THAT(macs_added(reqs), ElementsAre("{\"Type\":[\"Mac\"],\"Mac\":[\"AA:00:00:00:00:01\"]}",
						  "{\"Type\":[\"Mac\"],\"Mac\":[\"BB:00:00:00:00:01\"]}",
						  "{\"Type\":[\"Mac\"],\"Mac\":[\"BB:00:00:00:00:02\"]}"));

	// The web server changed the list and announces it.
	add_white(1, AUTH_WHITE_IP, "10.1.1.2");
	testsupport::bus_publish_text("auth.update.white", "");
	settle();
	EXPECT_THAT(kernel_white("Ip"), ElementsAre("10.1.1.1", "10.1.1.2"));
	EXPECT_EQ(published("mesh/node1/auth.update.white").size(), 1u);
}

TEST_F(SessionTest, HostNameMatchingByNameAndRemarkGivesTheMacTwice)
{
	add_white(1, AUTH_WHITE_HOSTNAME, "tv");
	add_client("CC:00:00:00:00:01", "tv", "tv");
	start_daemon();
	EXPECT_THAT(macs_added(kernel_requests()), ElementsAre("{\"Type\":[\"Mac\"],\"Mac\":[\"CC:00:00:00:00:01\"]}",
								"{\"Type\":[\"Mac\"],\"Mac\":[\"CC:00:00:00:00:01\"]}"));
}

TEST_F(SessionTest, EveryMatchingClientReachesTheKernelHoweverMany)
{
	add_white(1, AUTH_WHITE_HOSTNAME, "phone");
	for (int i = 0; i < 12; i++) {
		char mac[18];
		snprintf(mac, sizeof(mac), "DD:00:00:00:00:%02X", i);
		add_client(mac, "phone", "");
	}
	start_daemon();
	EXPECT_EQ(kernel_white("Mac").size(), 12u);
}

TEST_F(SessionTest, HostNameAnnouncementPushesTheWhiteListUnlessEmpty)
{
	add_white(1, AUTH_WHITE_HOSTNAME, "nas");
	start_daemon();
	EXPECT_TRUE(kernel_white("Mac").empty());

	add_client("EE:00:00:00:00:01", "nas", "");
	size_t clears = kernel_requests("clear_white_list").size();
	testsupport::bus_publish_text("auth.update.hostname", "EE:00:00:00:00:01~");
	settle();
	EXPECT_EQ(kernel_requests("clear_white_list").size(), clears) << "an empty host name pushes nothing";

	testsupport::bus_publish_text("auth.update.hostname", "EE:00:00:00:00:01~nas\r\n");
	settle();
	EXPECT_THAT(kernel_white("Mac"), ElementsAre("EE:00:00:00:00:01"));
	EXPECT_EQ(published("mesh/node1/auth.update.hostname").size(), 1u);
}

TEST_F(SessionTest, SlowWhiteListPushIsReportedWithItsDuration)
{
	start_daemon();
	// A module that takes nothing makes each of the two clear requests wait out its limit.
	portald->signal(SIGSTOP);
	testsupport::bus_publish_text("auth.update.hostname", "EE:00:00:00:00:01~nas");
	/* the daemon's output is a file: the trace line without its colours */
	std::regex line("\\[\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "
			"\\d{4} upd_hostname        : upd_hostname costs (\\d+)\\.\\d{3}s\\.\n");
	std::smatch m;
	bool seen = testsupport::eventually([&] {
		std::string out = daemon->output();
		return std::regex_search(out, m, line);
	}, std::chrono::seconds(20));
	portald->signal(SIGCONT);
	ASSERT_TRUE(seen) << daemon->output();
	EXPECT_GE(std::stoi(m[1].str()), 3);

	// A quick push prints nothing.
	settle();
	size_t before = daemon->output().size();
	testsupport::bus_publish_text("auth.update.hostname", "EE:00:00:00:00:01~nas");
	settle();
	EXPECT_EQ(daemon->output().find("costs", before), std::string::npos);
}

TEST_F(SessionTest, SpeedChangeOfOneDirectionReachesEveryUserOfTheAccount)
{
	int id = add_account("guest", 1, "", 0, 0, 100, 200);
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	online("Web", "guest", "10.0.0.3", "02:00:00:00:00:03");
	settle();
	size_t before = published("api.tc").size();

	testsupport::bus_publish_text("auth.update.speed", "02:00:00:00:00:02~-1~512");
	settle();
	db_row_t *acct = account(id);
	ASSERT_NE(acct, nullptr);
	EXPECT_EQ(acct->values[AUTH_ACCT_COL_UP_SPEED].i, 100);
	EXPECT_EQ(acct->values[AUTH_ACCT_COL_DOWN_SPEED].i, 512);
	free(acct);

	auto tc = published("api.tc", before);
	EXPECT_THAT(tc, ElementsAre("op=4,string_info=02:00:00:00:00:02~100~512",
				    "op=4,string_info=02:00:00:00:00:03~100~512"));
}

TEST_F(SessionTest, SpeedsOfAllOnlineAccountsChangeWithoutTrafficControlMessages)
{
	int a = add_account("a", 1, "", 0, 0, 1, 2);
	int b = add_account("b", 1, "", 0, 0, 3, 4);
	int idle = add_account("idle", 1, "", 0, 0, 5, 6);
	start_daemon();
	online("Web", "a", "10.0.0.2", "02:00:00:00:00:02");
	online("Web", "b", "10.0.0.3", "02:00:00:00:00:03");
	settle();
	size_t before = published("api.tc").size();

	testsupport::bus_publish_text("auth.update.speed.all", "300~400");
	settle();
	for (int id : {a, b}) {
		db_row_t *acct = account(id);
		ASSERT_NE(acct, nullptr);
		EXPECT_EQ(acct->values[AUTH_ACCT_COL_UP_SPEED].i, 300);
		EXPECT_EQ(acct->values[AUTH_ACCT_COL_DOWN_SPEED].i, 400);
		free(acct);
	}
	db_row_t *acct = account(idle);
	EXPECT_EQ(acct->values[AUTH_ACCT_COL_UP_SPEED].i, 5);
	free(acct);
	EXPECT_EQ(published("api.tc").size(), before);
	EXPECT_EQ(published("mesh/node1/auth.update.speed.all").size(), 1u);
}

TEST_F(SessionTest, FirstSpeedLimitSwitchesQosToPerMacModeOnce)
{
	add_account("guest", 1, "", 0, 0, 10, 20);
	set("qos.mac", "0");
	set("qos.en", "0");
	set("qos.auto.en", "1");
	start_daemon();

	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	settle();
	EXPECT_EQ(setting("qos.en"), "1");	// committed: another process sees it
	EXPECT_EQ(setting("qos.auto.en"), "0");
	EXPECT_EQ(setting("qos.mac"), "1");

	// Later limits only publish.
	set("qos.en", "7");
	online("Web", "guest", "10.0.0.3", "02:00:00:00:00:03");
	settle();
	EXPECT_EQ(setting("qos.en"), "7");
	EXPECT_EQ(published("api.tc").size(), 2u);
}

TEST_F(SessionTest, AddressChangeMovesTheConnectionLimit)
{
	add_account("guest", 1, "", 0, 25);
	add_account("dial", 1, "", 0, 25);
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	online("PPPoE", "dial", "10.0.0.9", "02:00:00:00:00:09");
	settle();
	size_t before = published("api.connect_limit").size();

	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:02~10.0.0.5");
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:09~10.0.0.6");
	settle();
	db_row_t *row = online_by_mac("02:00:00:00:00:02");
	ASSERT_NE(row, nullptr);
	EXPECT_STREQ(row->values[AUTH_OL_COL_IP].s, "10.0.0.5");
	free(row);
	row = online_by_mac("02:00:00:00:00:09");
	ASSERT_NE(row, nullptr);
	EXPECT_STREQ(row->values[AUTH_OL_COL_IP].s, "10.0.0.9") << "a PPPoE row keeps its address";
	free(row);

	auto limits = published("api.connect_limit", before);
	EXPECT_THAT(limits, ElementsAre("op=11,string_info=10.0.0.2", "op=10,string_info=10.0.0.5~25"));
}

} // namespace
