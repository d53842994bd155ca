// The login decision of every kind, with the daemon as a process: the
// online row, the kernel, the module messages and the web server's result.
#include <csignal>
#include <cstdlib>

#include "login_fixture.h"
#include "tables/account.h"
#include "tables/email.h"
#include "tables/online.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sends login records to the daemon and checks what each decision leaves behind: the answer, the
// online table, the kernel's user list and the messages on the bus. A record is type, user,
// password, MAC, IP, page text and portal id joined by "~", and the answer is a code followed by
// the page text and portal id. Tests write accounts, VLANs and codes before start_daemon, so the
// daemon finds them when it comes up. Most use login, which waits for the answer; the last two
// publish the record themselves, because the answer is held up on purpose.
class Auth : public LoginTest {
protected:
	int portal = 0;
	std::string id;

	void SetUp() override
	{
		LoginTest::SetUp();
		// 24 is the online time in hours; the kernel entries below show it as 24 * 3600 = 86400
		// seconds.
		portal = add_portal(24);
		id = std::to_string(portal);
	}

	std::string rec(const std::string &type, const std::string &user, const std::string &pwd, const std::string &ip,
			const std::string &extra = "page")
	{
		return type + "~" + user + "~" + pwd + "~" + mac_of(ip) + "~" + ip +
		       "~" + extra + "~" + id;
	}

	std::string ok() { return "0~page~" + id; }
	// Codes met below: 2 for a row that could not be stored, 3 for a bad record or wrong
	// credentials, 4 for an expired account, 5 for the online limit, 6 for an address already
	// online and 7 for a wrong e-mail code.
	std::string res(int code) { return std::to_string(code) + "~page~" + id; }
};

TEST_F(Auth, InvalidRecordsAnswerThreeWithWhatWasRead)
{
	start_daemon();
	struct {
		std::string record, data;
	} cases[] = {
		{"Web~guest~~02:00:00:00:00:02~10.0.0.2~page~" + id, "3~~0"},		// empty field
		{"Web~guest~secret~02:00:00:00:00:02~10.0.0.2~~" + id, "3~~0"},
		{"Web~guest~secret~02:00:00:00:00:02~10.0.0.2~page~", "3~page~0"},	// no portal id
		{"Web~guest~secret~02:00:00:00:00:02~10.0.0.2~page~x7", "3~page~0"},
		{"Web~guest~secret~02:00:00:00:00:02~10.0.0.2~page~99", "3~page~99"},	// unknown portal
		{"Web~guest~secret~02:00:00:00:00:02~10.0.0.2~page~99999999999", "3~page~0"},
		{"Web~guest~secret~not-a-mac~10.0.0.2~a&msg=b~" + id, "3~a&msg=b~" + id},
		{"Web~guest~secret~02:00:00:00:00:02~10.0.0.256~page~" + id, "3~page~" + id},
		{"Web~guest~secret~02:00:00:00:00:02~10.0.0.2~page~" + id + "~8", "3~page~" + id},	// the id was read
		{"Web~' OR 1=1 --~secret~02:00:00:00:00:02~10.0.0.2~page~" + id, "3~page~" + id},
		{"", "3~~0"},
	};
	add_account("guest");
	for (const auto &c : cases)
		EXPECT_EQ(login(c.record), c.data) << c.record;
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
	EXPECT_EQ(daemon->output().find("~secret~"), std::string::npos) << "a password in the log";
	EXPECT_NE(daemon->output().find("invalid auth info: "), std::string::npos);
}

TEST_F(Auth, AccountChecks)
{
	// After the expiry come the online limit 2, the connection limit 30 and the rates 100 and 512,
	// which the two bus messages at the end must carry.
	add_account("guest", AUTH_ACCT_PERIOD_TYPE_FOREVER, "", 2, 30, 100, 512);
	add_account("unlimited");
	// Both spellings of a past date must be understood, with and without leading zeros.
	add_account("padded", AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2001-02-03");
	add_account("unpadded", AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2001-2-3");
	add_account("future", AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2999-1-1");
	add_account("used", AUTH_ACCT_PERIOD_TYPE_PERIOD, "0");
	int off = add_account("off");
	db_table_t *accts = get_auth_acct_table();
	db_val_t zero;
	zero.i = 0;
	// Switched off before the daemon starts, so it meets the row already disabled.
	ASSERT_NE(accts->set_col(accts, off, AUTH_ACCT_COL_ENABLED, zero), 0);
	start_daemon();

	struct {
		std::string user, pwd, ip;
		int result;
	} cases[] = {
		{"guest", "wrong", "10.0.0.2", 3},
		{"Guest", "secret", "10.0.0.2", 3},	// names are case-sensitive
		{"nobody", "secret", "10.0.0.2", 3},
		{"off", "secret", "10.0.0.2", 3},	// disabled: not in the cache
		{"padded", "secret", "10.0.0.2", 4},
		{"unpadded", "secret", "10.0.0.2", 4},
		{"used", "secret", "10.0.0.2", 4},
		{"future", "secret", "10.0.0.2", 0},
		{"guest", "secret", "10.0.0.3", 0},
		{"guest", "secret", "10.0.0.4", 0},
		{"guest", "secret", "10.0.0.5", 5},	// online limit 2
		{"unlimited", "secret", "10.0.0.6", 0},	// 0: no limit
		{"unlimited", "secret", "10.0.0.7", 0},
		{"unlimited", "secret", "10.0.0.8", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(login(rec("Web", c.user, c.pwd, c.ip)), res(c.result)) << c.user << " " << c.pwd << " " << c.ip;
	// One login of "future", two of "guest" and three of "unlimited".
	EXPECT_EQ(online_count(), 6);
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.6", "10.0.0.7", "10.0.0.8"));
	EXPECT_EQ(kernel_expire_time("10.0.0.3"), 86400);

	db_row_t *row = online_by_mac("02:00:00:00:00:03");
	ASSERT_NE(row, nullptr);
	EXPECT_STREQ(row->values[AUTH_OL_COL_TYPE].s, "Web");
	EXPECT_STREQ(row->values[AUTH_OL_COL_USERNAME].s, "guest");
	EXPECT_NE(row->values[AUTH_OL_COL_USER_ID].i, 0);
	EXPECT_STREQ(row->values[AUTH_OL_COL_INTF].s, "br0");
	// find results belong to the caller, here and in the tests below.
	free(row);
	settle();
	EXPECT_THAT(published("api.tc"), testing::Contains("op=4,string_info=02:00:00:00:00:03~100~512"));
	EXPECT_THAT(published("api.connect_limit"), testing::Contains("op=10,string_info=10.0.0.3~30"));
}

TEST_F(Auth, OneClickRowsHaveNoUserAndNoLimits)
{
	start_daemon();
	// Lets messages from the start arrive first, so the counts taken next mark where this test's
	// own begin.
	settle();
	size_t tc = published("api.tc").size(), limits = published("api.connect_limit").size();
	size_t syncs = published("mesh.sync.table").size();
	// Note the types in the rows below: "onekey" is stored as "Web", while "wewifi" keeps its
	// name.
	EXPECT_EQ(login(rec("onekey", "anyone", "any", "10.0.0.2")), ok());
	EXPECT_EQ(login(rec("wewifi", "anyone", "any", "10.0.0.3")), ok());
	struct {
		const char *mac, *type;
	} rows[] = {{"02:00:00:00:00:02", "Web"}, {"02:00:00:00:00:03", "wewifi"}};
	for (const auto &r : rows) {
		db_row_t *row = online_by_mac(r.mac);
		ASSERT_NE(row, nullptr) << r.mac;
		EXPECT_STREQ(row->values[AUTH_OL_COL_TYPE].s, r.type);
		// The column may hold null or an empty string; both mean no user.
		EXPECT_STREQ(row->values[AUTH_OL_COL_USERNAME].s ? row->values[AUTH_OL_COL_USERNAME].s : "", "");
		EXPECT_EQ(row->values[AUTH_OL_COL_USER_ID].i, 0);
		EXPECT_EQ(row->values[AUTH_OL_COL_WEB_AUTH_ID].i, portal);
		free(row);
	}
	EXPECT_EQ(kernel_expire_time("10.0.0.3"), 86400);
	settle();
	EXPECT_THAT(published("api.tc", tc), IsEmpty());
	EXPECT_THAT(published("api.connect_limit", limits), IsEmpty());
	// Every decision is followed by the online-table sync.
	EXPECT_EQ(published("mesh.sync.table", syncs).size(), 2u);
}

TEST_F(Auth, SecondLoginFromAnOnlineAddressLeavesTheFirstSession)
{
	add_account("guest");
	start_daemon();
	ASSERT_EQ(login(rec("Web", "guest", "secret", "10.0.0.2")), ok());
	size_t adds = kernel_requests("add_auth_user").size();
	EXPECT_EQ(login(rec("onekey", "x", "y", "10.0.0.2")), res(6));
	// A wrong password gives 6 as well and not 3, so the online check comes before the
	// credentials.
	EXPECT_EQ(login(rec("Web", "guest", "wrong", "10.0.0.2")), res(6));
	EXPECT_EQ(online_count(), 1);
	db_row_t *row = online_by_mac("02:00:00:00:00:02");
	ASSERT_NE(row, nullptr);
	EXPECT_STREQ(row->values[AUTH_OL_COL_USERNAME].s, "guest");
	free(row);
	EXPECT_THAT(kernel_requests("add_auth_user", adds), IsEmpty());
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.2"));
}

// A login the module would not authorise leaves nothing behind: no row that
// would answer every retry with "online", no limits, and the guest told 2.
TEST_F(Auth, LoginTheModuleRefusesIsUndone)
{
	add_account("guest", AUTH_ACCT_PERIOD_TYPE_FOREVER, "", 0, 30, 100, 512);
	start_daemon();
	settle();
	size_t tc = published("api.tc").size(), limits = published("api.connect_limit").size();
	ASSERT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/portalctl refuse add_auth_user 1"), 0);
	EXPECT_EQ(login(rec("Web", "guest", "secret", "10.0.0.2")), res(2));
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
	settle();
	EXPECT_THAT(published("api.tc", tc), IsEmpty());
	EXPECT_THAT(published("api.connect_limit", limits), IsEmpty());

	// the retry is a login like any other, and the module is asked for the login's own pair
	EXPECT_EQ(login(rec("Web", "guest", "secret", "10.0.0.2")), ok());
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.2"));
	EXPECT_EQ(online_count(), 1);
	EXPECT_EQ(kernel_requests("add_auth_user").back().message,
		  R"({"Ip":"10.0.0.2","Temp":false,"ExpireTime":86400,"Mac":"02:00:00:00:00:02"})");
}

TEST_F(Auth, InterfaceIsGuessedFromTheVlanSubnets)
{
	add_vlan(10, "192.168.10.1", "255.255.255.0");
	add_vlan(20, "192.168.20.1", "255.255.255.0");
	// An entry that cannot be parsed must be passed over without spoiling the search for the
	// others.
	add_vlan(30, "not an address", "255.255.255.0");
	start_daemon();
	struct {
		const char *ip, *mac, *intf;
	} cases[] = {
		{"192.168.20.7", "02:00:00:00:00:07", "vlan20"},
		{"192.168.10.9", "02:00:00:00:00:09", "vlan10"},
		{"10.0.0.2", "02:00:00:00:00:02", "br0"},
	};
	for (const auto &c : cases) {
		std::string r = std::string("onekey~u~p~") + c.mac + "~" + c.ip + "~page~" + id;
		ASSERT_EQ(login(r), ok()) << c.ip;
		db_row_t *row = online_by_mac(c.mac);
		ASSERT_NE(row, nullptr);
		EXPECT_STREQ(row->values[AUTH_OL_COL_INTF].s, c.intf) << c.ip;
		free(row);
	}
}

TEST_F(Auth, EmailCodeLogsInAsWeb)
{
	db_table_t *codes = get_email_table();
	db_val_t v[EMAIL_COL_NUM];
	v[EMAIL_COL_ACCOUNT].s = const_cast<char *>("guest@example.com");
	v[EMAIL_COL_CODE].s = const_cast<char *>("123456");
	v[EMAIL_COL_SHARE_COUNT].i = 1;
	// The largest 32-bit time, so the code does not expire during the test.
	v[EMAIL_COL_DELETE_TIME].i = 0x7fffffff;
	ASSERT_NE(codes->add(codes, v), 0);
	start_daemon();
	// The wrong attempt must not use up the code, whose share count is 1: the right one still logs
	// in afterwards.
	EXPECT_EQ(login(rec("email", "guest@example.com", "654321", "10.0.0.2")), res(7));
	EXPECT_EQ(login(rec("email", "guest@example.com", "123456", "10.0.0.2")), ok());
	db_row_t *row = online_by_mac("02:00:00:00:00:02");
	ASSERT_NE(row, nullptr);
	EXPECT_STREQ(row->values[AUTH_OL_COL_TYPE].s, "Web");
	EXPECT_STREQ(row->values[AUTH_OL_COL_USERNAME].s, "guest@example.com");
	free(row);
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.2"));
}

TEST_F(Auth, UnwritableOnlineRowAuthorisesNobody)
{
	start_daemon();
	// The web server, say, holds the table file past the store's busy timeout.
	db_table_t *tb = get_auth_ol_table();
	// Held by the test's process, so the daemon's write runs into its busy timeout.
	ASSERT_NE(tb->lock(tb), 0);
	testsupport::bus_publish_text("auth.request.auth", rec("onekey", "u", "p", "10.0.0.2"));
	// Kept in a variable rather than asserted here, because a failed ASSERT would return before
	// the unlock below.
	bool failed = daemon->wait_for_output("Failed to store online user 10.0.0.2/02:00:00:00:00:02", 20s);
	tb->unlock(tb);
	ASSERT_TRUE(failed) << daemon->output();
	EXPECT_TRUE(eventually([&] { return !results("portal.auth.result").empty(); }));
	EXPECT_EQ(results("portal.auth.result").at(0).data, res(2));
	EXPECT_EQ(online_count(), 0);
	// No kernel request at all: the row has to be stored before the address is let through.
	EXPECT_THAT(kernel_requests("add_auth_user"), IsEmpty());
}

TEST_F(Auth, WebServerThatDoesNotAnswerHoldsNoLoginAndGetsEveryResultInOrder)
{
	add_account("guest");
	start_daemon();
	ASSERT_EQ(login(rec("onekey", "u", "p", "10.0.0.2")), ok());

	// Freezes the web server without closing its sockets, so the daemon finds a peer that exists
	// but does not answer.
	web.process().signal(SIGSTOP);
	const char *ips[] = {"10.0.0.3", "10.0.0.4", "10.0.0.5"};
	// The address doubles as page text, which lets the results be told apart later.
	for (const char *ip : ips)
		testsupport::bus_publish_text("auth.request.auth", rec("Web", "guest", "secret", ip, ip));
	testsupport::bus_publish_text("auth.request.auth", rec("Web", "guest", "wrong", "10.0.0.6", "10.0.0.6"));
	settle();
	// The first login and the three new ones; the wrong password adds no row.
	EXPECT_EQ(online_count(), 4) << "decided while the web server sleeps";
	EXPECT_THAT(kernel_users(), ::testing::UnorderedElementsAre("10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"));
	web.process().signal(SIGCONT);

	auto got = web.wait_local_msgs(5);
	// One result from before the stop and four from during it. The first is skipped below, and the
	// refusal must keep its place behind the three successes.
	ASSERT_EQ(got.size(), 5u);
	std::vector<std::string> data;
	for (size_t i = 1; i < got.size(); i++)
		data.push_back(got[i].data);
	EXPECT_THAT(data, ElementsAre("0~10.0.0.3~" + id, "0~10.0.0.4~" + id, "0~10.0.0.5~" + id, "3~10.0.0.6~" + id));
}

} // namespace
