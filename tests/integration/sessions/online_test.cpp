// Sessions announced by other services, offline messages, kicks and mesh copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "session_fixture.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"
#include "tables/portal_auth.h"

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// Feeds the daemon session messages and table rows as other services would, then checks where a
// session leaves traces: the online table, the kernel module's users and the messages published to
// other services. A test publishes, calls settle and compares; where earlier traffic would
// disturb, it notes the message count first and looks only at what follows. Sessions are either
// announced through online() or written straight into the table by add_online_row and taken up on
// "auth.update.online.users". ips_in reduces recorded requests to their addresses in order and
// skips a request without an "Ip" field.
std::vector<std::string> ips_in(const std::vector<KernelRequest> &reqs)
{
	std::vector<std::string> ips;
	for (auto &r : reqs) {
		size_t at = r.message.find("\"Ip\":\"");
		if (at != std::string::npos)
			ips.push_back(r.message.substr(at + 6, r.message.find('"', at + 6) - at - 6));
	}
	return ips;
}

// A row as the mesh table-copy service or a portal login leaves it.
void add_online_row(const char *type, int user_id, const char *mac, const char *ip, int last_check = 0,
		    int portal = 0, const std::string &start_time = "", const char *intf = "")
{
	db_table_t *tb = get_auth_ol_table();
	db_val_t v[OL_COL_NUM];
	// Columns not set below stay null or 0, the user name among them.
	memset(v, 0, sizeof(v));
	v[AUTH_OL_COL_TYPE].s = const_cast<char *>(type);
	v[AUTH_OL_COL_USER_ID].i = user_id;
	v[AUTH_OL_COL_MAC].s = const_cast<char *>(mac);
	v[AUTH_OL_COL_IP].s = const_cast<char *>(ip);
	v[AUTH_OL_COL_INTF].s = const_cast<char *>(intf);
	// The pointer is borrowed from start_time, which outlives the add call below.
	v[AUTH_OL_COL_START_TIME].s = const_cast<char *>(start_time.c_str());
	v[AUTH_OL_COL_LAST_CHECK].i = last_check;
	v[AUTH_OL_COL_WEB_AUTH_ID].i = portal;
	ASSERT_NE(tb->add(tb, v), 0);
}

// The device's local time `delta` seconds from now, as "start time" holds it.
std::string device_local_time(long long delta)
{
	// The start is taken from the device's clock, not the host's, so it stays right when a test
	// shifts the clock. A delta of -1200 gives a session that began 20 minutes ago.
	time_t t = static_cast<time_t>(get_device_time() + delta);
	struct tm tm;
	localtime_r(&t, &tm);
	char text[32];
	strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm);
	return text;
}

TEST_F(SessionTest, SecondAnnouncementForOneMacReplacesItsRow)
{
	int id = add_account("guest");
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:0a");
	online("Web", "guest", "10.0.0.3", "02:00:00:00:00:0A");
	settle();

	EXPECT_EQ(online_count(), 1);
	db_row_t *row = online_by_mac("02:00:00:00:00:0A");
	ASSERT_NE(row, nullptr);
	EXPECT_STREQ(row->values[AUTH_OL_COL_IP].s, "10.0.0.3");
	EXPECT_EQ(row->values[AUTH_OL_COL_USER_ID].i, id);
	EXPECT_STREQ(row->values[AUTH_OL_COL_USERNAME].s, "guest");
	free(row);

	auto adds = kernel_requests("add_auth_user");
	EXPECT_THAT(ips_in(adds), ElementsAre("10.0.0.2", "10.0.0.3"));
	EXPECT_EQ(adds.front().message, "{\"Ip\":\"10.0.0.2\",\"Temp\":false,\"ExpireTime\":0,\"Mac\":\"02:00:00:00:00:0A\"}");
	// The first address is no longer the session's: nothing of it stays behind.
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.3"));
	EXPECT_THAT(ips_in(kernel_requests("del_auth_user")), ElementsAre("10.0.0.2"));
	EXPECT_THAT(published("api.connect_limit"), Contains("op=11,string_info=10.0.0.2"));
	EXPECT_THAT(published("mesh/node1/auth.user.online"), ElementsAre(
		"Web~guest~10.0.0.2~02:00:00:00:00:0a", "Web~guest~10.0.0.3~02:00:00:00:00:0A"));
	EXPECT_GE(published("mesh.sync.table").size(), 2u);
	EXPECT_EQ(published("mesh.sync.table").front(), "/var/mem.db~auth-online");
}

// Only what the module holds is a session: a refused announcement, new or
// replacing, leaves no row, and a replaced address is held again.
TEST_F(SessionTest, AnnouncementTheModuleRefusesLeavesNoRow)
{
	add_account("guest", 1, "", 0, 5);
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	settle();
	ASSERT_THAT(kernel_users(), ElementsAre("10.0.0.2"));

	const std::string refuse = testsupport::bin_dir() + "/portalctl refuse add_auth_user 1";
	struct {
		const char *what, *ip, *mac;
	} cases[] = {
		{"a new session", "10.0.0.3", "02:00:00:00:00:03"},
		{"the same session again", "10.0.0.2", "02:00:00:00:00:02"},
	};
	for (const auto &c : cases) {
		ASSERT_EQ(testsupport::run_cmd(refuse), 0);
		size_t limits = published("api.connect_limit").size();
		online("Web", "guest", c.ip, c.mac);
		settle();
		db_row_t *row = online_by_mac(c.mac);
		EXPECT_EQ(row, nullptr) << c.what;
		free(row);
		EXPECT_THAT(published("api.connect_limit", limits),
			    ::testing::Not(Contains("op=10,string_info=" + std::string(c.ip) + "~5"))) << c.what;
	}
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
	EXPECT_THAT(published("api.connect_limit"), Contains("op=11,string_info=10.0.0.2"));
	EXPECT_NE(daemon->output().find("Module did not take online user 10.0.0.3/02:00:00:00:00:03: not authorised"),
		  std::string::npos);

	// a session moved to an address the module refuses ends: it holds neither
	online("Web", "guest", "10.0.0.4", "02:00:00:00:00:04");
	settle();
	ASSERT_THAT(kernel_users(), ElementsAre("10.0.0.4"));
	ASSERT_EQ(testsupport::run_cmd(refuse), 0);
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:04~10.0.0.5");
	settle();
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
}

// The module converges to the rows: a removal it refused is retried, and a
// module that came back without what it held is given every session again.
TEST_F(SessionTest, ModuleConvergesToTheSessionRows)
{
	add_account("guest");
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	online("Web", "guest", "10.0.0.3", "02:00:00:00:00:03");
	settle();
	ASSERT_THAT(kernel_users(), UnorderedElementsAre("10.0.0.2", "10.0.0.3"));

	ASSERT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/portalctl refuse del_auth_user 1"), 0);
	testsupport::bus_publish_text("auth.user.offline", "portal~XXX~XXX~10.0.0.3");
	settle();
	EXPECT_EQ(online_count(), 1);
	EXPECT_TRUE(testsupport::eventually([&] { return kernel_users() == std::vector<std::string>{"10.0.0.2"}; }))
		<< "the refused removal is tried again";
	EXPECT_EQ(kernel_requests("del_auth_user").size(), 2u);

	// a module that starts afresh: nobody is held, until the daemon sees it back
	portald.reset();
	portald = std::make_unique<testsupport::Process>(portald_argv(), root.host("/var/portald2.log"));
	ASSERT_TRUE(portald->wait_for_output("portald: ready", 10s));
	EXPECT_TRUE(testsupport::eventually([&] { return kernel_users() == std::vector<std::string>{"10.0.0.2"}; }, 20s))
		<< daemon->output();
	EXPECT_EQ(kernel_expire_time("10.0.0.2"), 0);
}

TEST_F(SessionTest, PppoeSessionsNeverReachTheKernel)
{
	add_account("dial", 1, "", 0, 8);
	start_daemon();
	online("PPPoE", "dial", "10.0.0.2", "02:00:00:00:00:02");
	// Both spellings of the type are announced and kicked, and neither may cause a kernel request.
	online("pppoe", "dial", "10.0.0.3", "02:00:00:00:00:03");
	settle();
	EXPECT_EQ(online_count(), 2);
	EXPECT_THAT(kernel_requests("add_auth_user"), IsEmpty());

	size_t limits = published("api.connect_limit").size();
	testsupport::bus_publish_text("auth.user.kick.type", "PPPoE");
	testsupport::bus_publish_text("auth.user.kick.type", "pppoe");
	settle();
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_requests("del_auth_user"), IsEmpty());
	auto lim = published("api.connect_limit", limits);
	// Although the kernel never knew these sessions, their connection limits still have to be
	// lifted one by one.
	EXPECT_THAT(lim, ElementsAre("op=11,string_info=10.0.0.2", "op=11,string_info=10.0.0.3"));
	EXPECT_THAT(published("mesh/node1/auth.user.kick.type"), IsEmpty()) << "kicks are not forwarded";
}

TEST_F(SessionTest, PppoeServerHearsOfflineAndKicksEvenWithoutRows)
{
	set("pppoeserver.info", "1;on");
	start_daemon();
	testsupport::bus_publish_text("auth.user.offline", "PPPoE~dial~02:00:00:00:00:02~10.0.0.2");
	// This spelling brings no op=13 in the list below: the message to the PPPoE server depends on
	// the exact text "PPPoE", while the kernel is kept out for both spellings.
	testsupport::bus_publish_text("auth.user.offline", "pppoe~dial~02:00:00:00:00:02~10.0.0.3");
	// No account or session has the number 42, yet the server is told of the kick.
	testsupport::bus_publish_int("auth.user.kick.id", 42);
	settle();
	// The start-up reset and the portal's first restart each restarted the server first.
	EXPECT_THAT(published("api.pppoe_server"),
		    ElementsAre("op=3", "op=3", "op=13,string_info=10.0.0.2", "op=10,order=42"));

	set("pppoeserver.info", "0");
	testsupport::bus_publish_text("auth.user.offline", "PPPoE~dial~02:00:00:00:00:02~10.0.0.2");
	testsupport::bus_publish_int("auth.user.kick.id", 42);
	settle();
	// With the setting at "0" neither message is passed on, so the count stays at the four from
	// before.
	EXPECT_EQ(published("api.pppoe_server").size(), 4u);
}

TEST_F(SessionTest, OfflineEndsTheSessionOfThatAddress)
{
	add_account("guest", 1, "", 0, 5);
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	online("Web", "guest", "10.0.0.3", "02:00:00:00:00:03");
	settle();

	// Neither the type nor the two placeholders match the stored row, so the address alone has to
	// find the session.
	testsupport::bus_publish_text("auth.user.offline", "portal~XXX~XXX~10.0.0.2");
	testsupport::bus_publish_text("auth.user.offline", "Web~guest~02:00:00:00:00:03~10.0.0.3");
	settle();
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(ips_in(kernel_requests("del_auth_user")), ElementsAre("10.0.0.2", "10.0.0.3"));
	EXPECT_THAT(kernel_users(), IsEmpty());
	EXPECT_EQ(kernel_requests("del_auth_user").front().message, "{\"Ip\":\"10.0.0.2\",\"Temp\":false}");
}

TEST_F(SessionTest, AccountNamedInChineseIsAnnouncedAndGoesOffline)
{
	// 12 characters of 3 bytes: 36 bytes, well within the 32 characters of a user name.
	const std::string name = "访客账号一二三四五六七八";
	int id = add_account(name, 1, "", 0, 5);
	start_daemon();
	online("Web", name, "10.0.0.2", "02:00:00:00:00:02");
	settle();

	db_row_t *row = online_by_mac("02:00:00:00:00:02");
	ASSERT_NE(row, nullptr) << daemon->output();
	// A user id in the row shows that the whole name was found in the account table; a name cut at
	// 32 bytes would have matched no account.
	EXPECT_EQ(row->values[AUTH_OL_COL_USER_ID].i, id);
	EXPECT_EQ(std::string(row->values[AUTH_OL_COL_USERNAME].s), name);
	free(row);
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.2"));
	EXPECT_THAT(published("api.connect_limit"), Contains("op=10,string_info=10.0.0.2~5"));

	// In this message the name stands before the address, so its 36 bytes must be read whole for
	// the last field to be found.
	testsupport::bus_publish_text("auth.user.offline", "Web~" + name + "~02:00:00:00:00:02~10.0.0.2");
	settle();
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
	EXPECT_THAT(ips_in(kernel_requests("del_auth_user")), ElementsAre("10.0.0.2"));
}

TEST_F(SessionTest, KicksByInterfaceTypeAndAccount)
{
	int a = add_account("a");
	add_account("b");
	start_daemon();
	online("Web", "a", "10.0.0.2", "02:00:00:00:00:02");
	online("Web", "a", "10.0.0.3", "02:00:00:00:00:03");
	online("sms", "b", "10.0.0.4", "02:00:00:00:00:04");
	online("Web", "b", "10.0.0.5", "02:00:00:00:00:05");
	settle();

	testsupport::bus_publish_text("auth.user.kick.type", "sms");
	settle();
	// Of four sessions the "sms" one is gone. The kick by account then takes the two of account a
	// and leaves the Web session of b.
	EXPECT_EQ(online_count(), 3);
	testsupport::bus_publish_int("auth.user.kick.id", a);
	settle();
	EXPECT_EQ(online_count(), 1);
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.5"));

	// Announced rows carry no interface; the kick by interface matches exactly.
	testsupport::bus_publish_text("auth.user.kick.interface", "wlan0");
	settle();
	EXPECT_EQ(online_count(), 1);
}

TEST_F(SessionTest, KickOfManySessionsOnOneInterfaceTellsTheModulesOfEach)
{
	int id = add_account("guest");
	start_daemon();
	// Logins leave their interface in the row; the re-apply puts them in the kernel.
	const int kSessions = 300;
	std::vector<std::string> kicked_ips;
	for (int i = 0; i < kSessions; i++) {
		// A MAC in text form has 17 characters, and the last byte is for the terminator.
		char mac[18];
		snprintf(mac, sizeof(mac), "02:00:00:00:%02X:%02X", i / 256, i % 256);
		// The third octet moves on after 200 addresses, so the last one never exceeds 200: i = 299
		// gives 10.1.1.100.
		std::string ip = "10.1." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200);
		// Session 7 is the one PPPoE session among the 300; the expected kernel list below drops
		// the same position.
		add_online_row(i == 7 ? "PPPoE" : "Web", id, mac, ip.c_str(), 0, 0, "", "vlan20");
		kicked_ips.push_back(ip);
	}
	// This session sits on another interface and has to survive the kick.
	add_online_row("Web", id, "02:00:00:00:99:99", "10.2.0.1", 0, 0, "", "br0");
	testsupport::bus_publish(std::string("auth.update.online.users"), "");
	settle();
	// 299 Web sessions on vlan20 and the one on br0 make 300, since the PPPoE session does not
	// reach the kernel.
	ASSERT_EQ(kernel_users().size(), static_cast<size_t>(kSessions));
	size_t limits = published("api.connect_limit").size(), dels = kernel_requests("del_auth_user").size();
	size_t syncs = published("mesh.sync.table").size();

	testsupport::bus_publish_text("auth.user.kick.interface", "vlan20");
	settle();
	EXPECT_EQ(online_count(), 1);
	EXPECT_THAT(kernel_users(), ElementsAre("10.2.0.1"));
	std::vector<std::string> limit_ips;
	// The text "string_info=" is 12 characters long, so what follows it is the bare address.
	for (const std::string &msg : published("api.connect_limit", limits))
		limit_ips.push_back(msg.substr(msg.find("string_info=") + 12));
	EXPECT_EQ(limit_ips, kicked_ips) << "every session's connection limit, in the table's order";
	std::vector<std::string> kernel_ips = kicked_ips;
	kernel_ips.erase(kernel_ips.begin() + 7);
	EXPECT_EQ(ips_in(kernel_requests("del_auth_user", dels)), kernel_ips) << "all but the PPPoE session";
	// The count must not grow with the number of sessions: 300 deleted rows still bring a single
	// sync.
	EXPECT_EQ(published("mesh.sync.table").size(), syncs + 1) << "one sync for the whole kick";
}

// The kernel hears of the kick first; rows another writer keeps from going stay
// and are reported, never counted as deleted.
TEST_F(SessionTest, KickWhileAnotherWriterHoldsTheTableReportsTheRowsItKeeps)
{
	int id = add_account("guest");
	start_daemon();
	add_online_row("Web", id, "02:00:00:00:00:02", "10.0.0.2", 0, 0, "", "vlan20");
	testsupport::bus_publish(std::string("auth.update.online.users"), "");
	settle();
	ASSERT_THAT(kernel_users(), ElementsAre("10.0.0.2"));

	db_table_t *tb = get_auth_ol_table();
	// The test holds the write lock through its own connection, which keeps the daemon, a separate
	// process, from deleting.
	ASSERT_NE(tb->lock(tb), 0);
	testsupport::bus_publish_text("auth.user.kick.interface", "vlan20");
	bool reported = daemon->wait_for_output("Kicked sessions not deleted: the table keeps 1 rows", 30s);
	// The report has to come while the lock is held, or the deletion could simply succeed late.
	// Unlocking before the assertion keeps a failed test from leaving the table locked.
	tb->unlock(tb);
	ASSERT_TRUE(reported) << daemon->output();
	settle();
	EXPECT_THAT(kernel_users(), IsEmpty());
	// Kernel and table differ on purpose here: the access is withdrawn although the row could not
	// be removed.
	EXPECT_EQ(online_count(), 1);
}

TEST_F(SessionTest, CopiedTableIsReappliedAndRowsOfDeletedAccountsLogged)
{
	int id = add_account("guest", 1, "", 0, 9, 11, 22);
	start_daemon();

	// The four rows take four ways: a known account is authorised, the missing account 99 is only
	// logged, "wewifi" with user id 0 is authorised without an account, and PPPoE gets its speed
	// set but no kernel entry.
	add_online_row("Web", id, "02:00:00:00:00:02", "10.0.0.2");
	add_online_row("Web", 99, "02:00:00:00:00:03", "10.0.0.3");
	add_online_row("wewifi", 0, "02:00:00:00:00:04", "10.0.0.4");
	add_online_row("PPPoE", id, "02:00:00:00:00:05", "10.0.0.5");
	size_t tc = published("api.tc").size();

	testsupport::bus_publish(std::string("auth.update.online.users"), "");
	settle();
	EXPECT_THAT(kernel_users(), UnorderedElementsAre("10.0.0.2", "10.0.0.4"));
	EXPECT_NE(daemon->output().find("Invalid account 99 from Web"), std::string::npos);
	EXPECT_EQ(online_count(), 4) << "the table itself is not changed";
	auto tcs = published("api.tc", tc);
	EXPECT_THAT(tcs, ElementsAre("op=4,string_info=02:00:00:00:00:02~11~22", "op=4,string_info=02:00:00:00:00:05~11~22"));
}

TEST_F(SessionTest, MalformedPayloadsWriteNothing)
{
	add_account("guest");
	start_daemon();
	// The entries cover too few fields, empty fields, malformed or over-long addresses, a name
	// that is too long, a name with quotes that must be taken as plain text, and a name without an
	// account.
	const char *bad_online[] = {
		"", "Web", "Web~guest~10.0.0.2", "Web~~10.0.0.2~02:00:00:00:00:02", "~guest~10.0.0.2~02:00:00:00:00:02",
		"Web~guest~10.0.0.2~not-a-mac", "Web~guest~10.0.0.999~02:00:00:00:00:02",
		"Web~guest~10.0.0.2.7.8.9.10~02:00:00:00:00:02",
		"Web~guest~10.0.0.2~02:00:00:00:00:020",
		"Web~a-user-name-far-longer-than-thirty-two-characters~10.0.0.2~02:00:00:00:00:02",
		"Web~guest' OR '1'='1~10.0.0.2~02:00:00:00:00:02", "Web~nobody~10.0.0.2~02:00:00:00:00:02",
	};
	for (const char *p : bad_online)
		testsupport::bus_publish_text("auth.user.online", p);
	// The explicit length of 6 keeps the NUL in the middle of the payload; built from a plain C
	// string, it would end there.
	testsupport::bus_publish("auth.user.online", std::string("\x01\xff~\0~x", 6));
	testsupport::bus_publish("auth.user.kick.id", "ab");
	testsupport::bus_publish("auth.update.account", "");
	testsupport::bus_publish("auth.update.speed", "02:00:00:00:00:02~x~1");
	testsupport::bus_publish("auth.update.ip", "02:00:00:00:00:02");
	testsupport::bus_publish("auth.user.offline", "Web~guest");
	testsupport::bus_publish("auth.delete.account", "~~x~");
	settle();

	EXPECT_EQ(online_count(), 0);
	EXPECT_TRUE(daemon->running());
	EXPECT_THAT(kernel_requests("add_auth_user"), IsEmpty());
	// The number in the message is the count of fields found: this payload has three of the four.
	EXPECT_NE(daemon->output().find("Invalid(3) info: Web~guest~10.0.0.2"), std::string::npos);
	EXPECT_NE(daemon->output().find("Invalid username nobody from Web"), std::string::npos);
}

TEST_F(SessionTest, MalformedPayloadsLeaveSessionsAsTheyAre)
{
	int id = add_account("guest");
	start_daemon();
	// With 15 characters this is as long as a dotted IPv4 address gets. The offline message below
	// ends in "192.168.100.1001", and cut to 15 characters that would name exactly this session.
	online("Web", "guest", "192.168.100.100", "02:00:00:00:00:02");
	settle();
	// A one-click session carries no account.
	db_table_t *tb = get_auth_ol_table();
	db_val_t v[OL_COL_NUM];
	memset(v, 0, sizeof(v));
	// The user id stays 0 from the memset, so a delete list whose broken entries were read as 0
	// would hit this row.
	v[AUTH_OL_COL_TYPE].s = const_cast<char *>("onekey");
	v[AUTH_OL_COL_MAC].s = const_cast<char *>("02:00:00:00:00:03");
	v[AUTH_OL_COL_IP].s = const_cast<char *>("10.0.0.3");
	ASSERT_NE(tb->add(tb, v), 0);

	// Over-long last fields would be cut to a valid-looking head.
	testsupport::bus_publish_text("auth.user.offline", "Web~guest~02:00:00:00:00:02~192.168.100.1001");
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:02~192.168.100.2001");
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:02~not-an-ip");
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:02~10.0.0.2~x");
	testsupport::bus_publish_text("auth.delete.account", "~~x~");
	settle();

	EXPECT_EQ(online_count(), 2);
	db_row_t *row = online_by_mac("02:00:00:00:00:02");
	ASSERT_NE(row, nullptr);
	EXPECT_STREQ(row->values[AUTH_OL_COL_IP].s, "192.168.100.100");
	EXPECT_EQ(row->values[AUTH_OL_COL_USER_ID].i, id);
	free(row);
	row = online_by_mac("02:00:00:00:00:03");
	EXPECT_NE(row, nullptr) << "no account id 0 to delete";
	free(row);
	EXPECT_THAT(kernel_users(), ElementsAre("192.168.100.100"));
	// A refused change must not be forwarded either, or the peers would act on it.
	EXPECT_THAT(published("mesh/node1/auth.update.ip"), IsEmpty());
}

TEST_F(SessionTest, AddressChangesLeaveNoOldAddressAuthorised)
{
	int id = add_account("guest", 1, "", 0, 5);
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:0A");
	online("Web", "guest", "10.0.0.3", "02:00:00:00:00:0a");	// announced again, elsewhere
	online("Web", "guest", "10.0.0.5", "02:00:00:00:00:0B");
	online("Web", "guest", "10.0.0.7", "02:00:00:00:00:0C");
	online("PPPoE", "guest", "10.0.0.7", "02:00:00:00:00:0C");	// the same address, now dialled in
	settle();
	EXPECT_THAT(kernel_users(), UnorderedElementsAre("10.0.0.3", "10.0.0.5"));

	size_t limits = published("api.connect_limit").size();
	size_t syncs = published("mesh/node1/auth.update.online.users").size();
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:0a~10.0.0.4");
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:0B~10.0.0.6");
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:0B~10.0.0.6");	// no change
	settle();
	EXPECT_THAT(kernel_users(), UnorderedElementsAre("10.0.0.4", "10.0.0.6"));
	EXPECT_EQ(kernel_expire_time("10.0.0.4"), 0) << "an announced session keeps the module's own time";
	// For each move the old address loses its limit before the new one gets it, and the repeated
	// message adds nothing.
	EXPECT_THAT(published("api.connect_limit", limits),
		    ElementsAre("op=11,string_info=10.0.0.3", "op=10,string_info=10.0.0.4~5", "op=11,string_info=10.0.0.5",
				"op=10,string_info=10.0.0.6~5"));
	// Three messages were sent but only two changed a row, hence two and not three.
	EXPECT_EQ(published("mesh/node1/auth.update.online.users").size(), syncs + 2) << "peers copy each change";

	// After the moves the rows must still belong to the account, and the kick must remove the new
	// addresses from the kernel.
	testsupport::bus_publish_int("auth.user.kick.id", id);
	settle();
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
}

TEST_F(SessionTest, LoginKeepsWhatIsLeftOfItsAccessTimeAtANewAddress)
{
	db_table_t *portals = get_portal_auth_table();
	db_val_t p[PORTAL_COL_NUM];
	memset(p, 0, sizeof(p));
	p[PORTAL_COL_EXPIRE_TIME].i = 1;	// an hour per login
	int portal = portals->add(portals, p);
	ASSERT_NE(portal, 0);
	start_daemon();
	// Of the 3600 s a login gets here, 1200 are used up, so 2400 must remain after the move. The
	// session below began 3601 s ago, one second past its hour.
	add_online_row("Web", 0, "02:00:00:00:00:0C", "10.0.0.7", 0, portal, device_local_time(-1200));
	add_online_row("Web", 0, "02:00:00:00:00:0D", "10.0.0.8", 0, portal, device_local_time(-3601));
	testsupport::bus_publish_text("auth.update.online.users", "");
	settle();
	// Taking up the table authorises the session past its hour as well; the address change is what
	// ends it.
	ASSERT_THAT(kernel_users(), UnorderedElementsAre("10.0.0.7", "10.0.0.8"));

	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:0C~10.0.0.9");
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:0D~10.0.0.10");
	settle();
	// 20 of its 60 minutes are gone; the other's hour is over, so its session ends.
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.9"));
	int left = kernel_expire_time("10.0.0.9");
	// The remaining time may only shrink while the test runs, so 2400 is the upper limit, with 30
	// s allowed below it.
	EXPECT_LE(left, 2400);
	EXPECT_GE(left, 2400 - 30);
	EXPECT_EQ(online_count(), 1);
	db_row_t *row = online_by_mac("02:00:00:00:00:0D");
	EXPECT_EQ(row, nullptr);
	// free accepts null, so this line matters only when the check above has failed and a row was
	// found.
	free(row);
}

TEST_F(SessionTest, EmptyKickPayloadsKickNobody)
{
	add_account("guest");
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	online("PPPoE", "guest", "10.0.0.3", "02:00:00:00:00:03");
	// A row with an empty type and an empty interface would match an empty name in a plain
	// comparison. It is written without a re-apply, so the kernel does not know it.
	add_online_row("", 0, "02:00:00:00:00:04", "10.0.0.4");
	settle();

	for (const char *topic : {"auth.user.kick.interface", "auth.user.kick.type"}) {
		// The two calls differ: the first payload is a lone terminating NUL, the second has no
		// bytes at all. Both have to count as no name.
		testsupport::bus_publish_text(topic, "");
		testsupport::bus_publish(topic, "");
	}
	settle();
	EXPECT_EQ(online_count(), 3);
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.2"));
	EXPECT_NE(daemon->output().find("Kick by interface without a name: nobody kicked"), std::string::npos);
	EXPECT_NE(daemon->output().find("Kick by type without a type: nobody kicked"), std::string::npos);
}

TEST_F(SessionTest, CopiedSessionIsChargedOnlyForTimeThatPassedHere)
{
	set("test.clock.scale", "60");		// a housekeeping pass every second
	set("test.clock.offset", "1000000");	// an uptime far beyond the peer's
	int id = add_account("hourly");
	start_daemon();
	// The peer that copied it stamped it at its own uptime of 100.
	add_online_row("Web", id, "02:00:00:00:00:0E", "10.0.0.14", 100);
	// Taking up the row has to start its stamp afresh at this device's own uptime. Measured from
	// the peer's 100, the first counting pass would charge about a million seconds.
	testsupport::bus_publish_text("auth.update.online.users", "");
	settle();

	// Sold by the hour from now on: the passes start counting it.
	db_table_t *accts = get_auth_acct_table();
	db_val_t v;
	v.i = AUTH_ACCT_PERIOD_TYPE_PERIOD;
	ASSERT_NE(accts->set_col(accts, id, AUTH_ACCT_COL_PERIOD_TYPE, v), 0);
	// The same union is used again, which works because the number has already been stored by the
	// call above.
	v.s = const_cast<char *>("1");
	ASSERT_NE(accts->set_col(accts, id, AUTH_ACCT_COL_PERIOD, v), 0);
	// Syncs published so far are counted first, so two more mean passes that ran after the account
	// became hourly.
	ASSERT_TRUE(bus->wait_for("mesh.sync.table", published("mesh.sync.table").size() + 2, 20s));

	db_row_t *acct = account(id);
	ASSERT_NE(acct, nullptr);
	EXPECT_GT(acct->values[AUTH_ACCT_COL_USED_TIME].i, 0);
	EXPECT_LT(acct->values[AUTH_ACCT_COL_USED_TIME].i, 900) << "a few passes, not the peer's whole uptime";
	free(acct);
	// The allowance is one hour, so a charge under 900 s leaves the session online; charged with
	// the peer's time, it would have been kicked.
	EXPECT_EQ(online_count(), 1);
}

TEST_F(SessionTest, WriteLockedTableAuthorisesNobody)
{
	add_account("guest", 1, "", 0, 5);
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	settle();
	size_t adds = kernel_requests("add_auth_user").size();

	// The web server, say, holds the table file past the store's busy timeout.
	db_table_t *tb = get_auth_ol_table();
	ASSERT_NE(tb->lock(tb), 0);
	// Two kinds of write meet the lock, a new row and a changed address, and neither may authorise
	// an address the table does not hold.
	online("Web", "guest", "10.0.0.3", "02:00:00:00:00:03");
	testsupport::bus_publish_text("auth.update.ip", "02:00:00:00:00:02~10.0.0.4");
	// The move was published last, so its failure is the one to wait for before the lock is given
	// up.
	bool failed = daemon->wait_for_output("Failed to move online user 02:00:00:00:00:02 from 10.0.0.2 to 10.0.0.4", 20s);
	tb->unlock(tb);
	ASSERT_TRUE(failed);
	settle();

	EXPECT_NE(daemon->output().find("Failed to store online user 10.0.0.3/02:00:00:00:00:03: not authorised"),
		  std::string::npos);
	EXPECT_THAT(kernel_requests("add_auth_user", adds), IsEmpty());
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.2"));
	EXPECT_EQ(online_count(), 1);
	db_row_t *row = online_by_mac("02:00:00:00:00:02");
	ASSERT_NE(row, nullptr);
	// After the failed move both sides agree on the old address: the kernel still allows it and
	// the row still names it.
	EXPECT_STREQ(row->values[AUTH_OL_COL_IP].s, "10.0.0.2");
	free(row);
}

} // namespace
