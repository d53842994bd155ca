#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>

#include "cfm.h"
#include "device.h"
#include "netctrl/netctrl_extern.h"
#include "raw_db.h"
#include "tables/account.h"
#include "tables/email.h"
#include "tables/mesh/map.h"
#include "tables/mesh/sta.h"
#include "tables/online.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tables/smsuser.h"
#include "tables/usermgr.h"
#include "tables/vlan.h"
#include "tables/white.h"

using testsupport::DeviceRoot;

namespace {

// Every table getter, with the database file its table lives in.
const struct {
	db_table_t *(*getter)();
	const char *file;
} kTables[] = {
	{get_auth_white_table, "/cfg/db/default.db"},
	{get_auth_acct_table, "/cfg/db/auth.db"},
	{get_auth_ol_table, "/var/mem.db"},
	{get_smsuser_table, "/var/mem.db"},
	{get_email_table, "/var/mem.db"},
	{get_portal_auth_table, "/cfg/db/default.db"},
	{get_portal_interface_table, "/cfg/db/default.db"},
	{get_portal_board_table, "/cfg/db/default.db"},
	{get_vlan_table, "/cfg/db/default.db"},
	{get_usermgr_table, "/cfg/db/client.db"},
	{get_mesh_map_table, "/cfg/db/mesh.db"},
	{get_mesh_sta_table, "/var/mesh.db"},
};

/*
 * A getter keeps the table it opened first, in the device root of that
 * moment, for the life of the process: a device's root never moves. So
 * every table is opened once, in a root of the whole run, before any case,
 * whether the cases run in one process or one each.
 */
class StoreRoot : public ::testing::Environment {
public:
	void SetUp() override
	{
		// The root must exist before the loop, because a getter's first call fixes where its
		// database is opened.
		root_ = std::make_unique<DeviceRoot>();
		for (const auto &t : kTables)
			t.getter();
	}
	void TearDown() override { root_.reset(); }
	// Usable only between SetUp() and TearDown(); outside them root_ is null.
	static const DeviceRoot &root() { return *root_; }

private:
	static std::unique_ptr<DeviceRoot> root_;
};

std::unique_ptr<DeviceRoot> StoreRoot::root_;
::testing::Environment *const store_root = ::testing::AddGlobalTestEnvironment(new StoreRoot);

// Each case starts with empty tables and a root of its own for settings and files.
class TablesTest : public ::testing::Test {
protected:
	DeviceRoot root;

	void SetUp() override
	{
		for (const auto &t : kTables) {
			db_table_t *tb = t.getter();
			// A fatal failure in SetUp() makes GoogleTest skip the case's body, so no case runs on
			// a table that did not open or clear.
			ASSERT_NE(tb, nullptr) << t.file;
			ASSERT_NE(tb->clear(tb), 0) << t.file;
		}
	}

	// Moves the device clock to noon of the given local day.
	void set_today(int year, int month, int day)
	{
		struct tm tm = {};
		// tm counts years from 1900 and months from 0, so January 2030 is stored as 130 and 0.
		tm.tm_year = year - 1900;
		tm.tm_mon = month - 1;
		tm.tm_mday = day;
		// Noon is hours away from either midnight, so the time a test takes cannot change the day.
		tm.tm_hour = 12;
		// A negative value lets mktime() work out whether summer time applies on that day.
		tm.tm_isdst = -1;
		// The setting takes a distance in seconds from the host's present time, negative for a day
		// in the past.
		long long offset = static_cast<long long>(mktime(&tm)) - time(nullptr);
		prod_cfm_set_val("test.clock.offset", std::to_string(offset).c_str());
	}
};

// How period is read depends on period_type: a date for EXPIRY, a number of hours for PERIOD.
// used_time is in seconds.
struct ExpiryCase {
	int period_type;
	const char *period;
	int used_time;
	bool expired;
};

void PrintTo(const ExpiryCase &c, std::ostream *os)
{
	*os << "kind " << c.period_type << " period '" << (c.period ? c.period : "(null)") << "' used " << c.used_time;
}

class AccountExpiry : public TablesTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(AccountExpiry, JudgedAgainstTodayAndUsage)
{
	set_today(2030, 1, 5);
	const ExpiryCase &c = GetParam();
	db_val_t values[AUTH_ACCT_COL_NUM];
	// Columns that are not set below read as 0 or NULL.
	memset(values, 0, sizeof(values));
	values[AUTH_ACCT_COL_PERIOD_TYPE].i = c.period_type;
	values[AUTH_ACCT_COL_PERIOD].s = const_cast<char *>(c.period);
	values[AUTH_ACCT_COL_USED_TIME].i = c.used_time;
	EXPECT_EQ(auth_acct_is_expired(values) != 0, c.expired)
		<< "type " << c.period_type << " period '" << (c.period ? c.period : "(null)") << "' used " << c.used_time;
}

// An allowance of "2" is 7200 seconds: 7199 used is still valid, 7200 is expired. 99999999999
// hours comes to about 3.6e14 seconds, which needs 64-bit arithmetic, and the lowest 64-bit number
// would overflow if multiplied by 3600, yet must count as used up. The padded date shows that
// dates go by value, since as text "2030-01-05" sorts before "2030-1-5".
INSTANTIATE_TEST_SUITE_P(Cases, AccountExpiry, ::testing::Values(
	// EXPIRY: valid through its day, padded or not
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2030-1-5", 0, false},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2030-01-05", 0, false},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2030-1-4", 0, true},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2029-12-31", 0, true},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2030-10-1", 0, false},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_EXPIRY, "never", 0, true},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_EXPIRY, nullptr, 0, true},
	// PERIOD: hours of allowance against seconds used
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_PERIOD, "2", 2 * 3600 - 1, false},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_PERIOD, "2", 2 * 3600, true},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_PERIOD, "0", 0, true},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_PERIOD, "abc", 0, true},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_PERIOD, "99999999999", 2000000000, false},
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_PERIOD, "-9223372036854775808", 0, true},
	// FOREVER and unknown kinds never run out
	ExpiryCase{AUTH_ACCT_PERIOD_TYPE_FOREVER, "0", 1 << 30, false},
	ExpiryCase{0, "2000-1-1", 1 << 30, false}));

TEST_F(TablesTest, ExpiryAccountRunsOutTheDayAfterItsDate)
{
	db_val_t values[AUTH_ACCT_COL_NUM];
	memset(values, 0, sizeof(values));
	values[AUTH_ACCT_COL_PERIOD_TYPE].i = AUTH_ACCT_PERIOD_TYPE_EXPIRY;
	values[AUTH_ACCT_COL_PERIOD].s = const_cast<char *>("2030-1-5");

	set_today(2030, 1, 5);
	EXPECT_FALSE(auth_acct_is_expired(values));
	set_today(2030, 1, 6);
	EXPECT_TRUE(auth_acct_is_expired(values));
	// A NULL row counts as not expired, so a false result does not prove that an account was
	// found.
	EXPECT_FALSE(auth_acct_is_expired(nullptr));
}

TEST(ModuleNames, EveryIdHasItsName)
{
	// The position in this list is the module id, so the order matters. Ids 64 and 65 have no name
	// and give their own number as text.
	static const char *const names[] = {
		"DBG", "LAN", "WAN", "DHCP_SERVER", "PPPOE_SERVER", "ADVANCE", "PORT_FILTER", "URL_FILTER",
		"WEB_CLASS_FILTER", "MAC_FILTER", "APP_FILTER", "IP_MAC_BIND", "PRIVILEGE_IP", "IP_GROUP",
		"TIME_GROUP", "QOS", "SAFE_ATTACK", "ONLINE_IP", "APP_IDENTIFY", "WIFI", "VPN_PPTP_SERVER",
		"VPN_L2TP_SERVER", "VPN_PPTP_CLIENT", "VPN_L2TP_CLIENT", "SNTP", "PORTAL", "IGMP", "PORT",
		"ROUTE", "ACCOUNT_FILTER", "AUTO_QOS", "BASE_INFO", "SYS_SCHED_REBOOT", "ARP_FENCE",
		"DDOS_IP_FENCE", "LAN_DHCPC", "SNMP", "LED_CONTROL", "QVLAN", "APMNG_SVR", "CLOUD_CLIENT",
		"URL_RECORD", "USB", "SAMBA_SERVER", "FTP_SERVER", "DLNA_SERVER", "IPPD", "VPN_IPSEC",
		"CONNECT_LIMIT", "WAN_ICMP_DROP", "WIFI_CONNECT", "PORT_VLAN", "TIMER", "MONITOR", "TC",
		"FASTNAT", "AC", "DNRD", "URL_AUDIT", "IP_FILTER", "WIFI_GUEST", "TELNET", "DEVICE_LIST",
		"SERVICE", "64", "65", "_PPPOE_USERPWD_AUTOSYNCHRO", "IPTV",
	};
	static_assert(sizeof(names) / sizeof(names[0]) == NETCTRL_MODULE_NUM, "one name per module");
	for (unsigned id = 0; id < NETCTRL_MODULE_NUM; id++)
		EXPECT_STREQ(api_module_id2name(id), names[id]) << "module " << id;
	// The loop goes by number alone; these two lines tie enumerators to their names and would
	// catch a shift in the enum.
	EXPECT_STREQ(api_module_id2name(NETCTRL_MODULE_TC), "TC");
	EXPECT_STREQ(api_module_id2name(NETCTRL_MODULE_CONNECT_LIMIT), "CONNECT_LIMIT");
}

TEST(ModuleNames, UnnamedIdsShareOneBuffer)
{
	// Keeps a pointer into the shared buffer without copying, so the text behind it changes with
	// the next unnamed id. A caller that needs the text longer must copy it.
	char *first = api_module_id2name(64);
	EXPECT_STREQ(first, "64");
	EXPECT_STREQ(api_module_id2name(1000), "1000");
	EXPECT_STREQ(first, "1000");	// the next such call overwrites it
	// The largest 32-bit id needs ten digits and must be printed as unsigned, not as -1.
	EXPECT_STREQ(api_module_id2name(4294967295u), "4294967295");
}

TEST_F(TablesTest, PicturePaths)
{
	root.write_file("/cfg/webpush/webAuthLogo2.jpg", "x");
	root.write_file("/cfg/webpush/webAuthPic12.jpg", "x");

	// The first argument picks the kind: 1 is the logo, found by page alone, while 2 and 3 both
	// look for the page's picture. Page comes before picture number in the file name, so page 1,
	// picture 2 finds webAuthPic12 and page 2, picture 1 finds nothing.
	EXPECT_TRUE(pic_is_exit(1, 2, 9));	// the logo ignores num
	EXPECT_FALSE(pic_is_exit(1, 1, 0));
	EXPECT_TRUE(pic_is_exit(2, 1, 2));	// picture 2 of page 1
	EXPECT_TRUE(pic_is_exit(3, 1, 2));
	EXPECT_FALSE(pic_is_exit(2, 12, 0));
	EXPECT_FALSE(pic_is_exit(2, 2, 1));
}

TEST_F(TablesTest, PortalOnOff)
{
	db_table_t *tb = get_portal_auth_table();
	ASSERT_NE(tb, nullptr);

	prod_cfm_set_int_val("portal.auth.init", 0);
	prod_cfm_set_int_val("portal.en", 0);
	EXPECT_FALSE(portal_is_enable());	// no portal defined

	db_val_t values[PORTAL_COL_NUM];
	memset(values, 0, sizeof(values));
	values[PORTAL_COL_AUTH_TYPE].i = WEB_AUTH_TYPE_SMS;
	int id = tb->add(tb, values);
	ASSERT_NE(id, 0);
	EXPECT_TRUE(portal_is_enable());	// any row counts, whatever "portal.en" says

	prod_cfm_set_int_val("portal.auth.init", 1);
	EXPECT_FALSE(portal_is_enable());
	prod_cfm_set_int_val("portal.en", 1);
	EXPECT_TRUE(portal_is_enable());

	EXPECT_EQ(get_portal_auth_type(id), WEB_AUTH_TYPE_SMS);
	EXPECT_EQ(get_portal_auth_type(id + 1), WEB_AUTH_TYPE_MIN);

	// a stored kind the type does not name is no kind, so no portal page
	for (int stored : {-1, static_cast<int>(WEB_AUTH_TYPE_MAX), 99}) {
		values[PORTAL_COL_AUTH_TYPE].i = stored;
		int other = tb->add(tb, values);
		ASSERT_NE(other, 0);
		EXPECT_EQ(get_portal_auth_type(other), WEB_AUTH_TYPE_MIN) << stored;
	}
}

TEST(PortalPage, OnlyLoginKindsHaveAPage)
{
	for (int t = WEB_AUTH_TYPE_PASSWORD; t <= WEB_AUTH_TYPE_EMAIL; t++)
		EXPECT_STREQ(get_portal_rd_url(static_cast<web_auth_type_t>(t)), "authManage/webpage_showpic.html");
	EXPECT_STREQ(get_portal_rd_url(WEB_AUTH_TYPE_MIN), "");
	EXPECT_STREQ(get_portal_rd_url(WEB_AUTH_TYPE_MAX), "");
}

TEST_F(TablesTest, PppoeServerSwitch)
{
	EXPECT_FALSE(pppoes_is_enabled());	// unset
	// Only the start of the text counts: "0;1" is off despite the later 1, and " 1" is off because
	// a leading blank is not skipped.
	struct { const char *info; bool on; } cases[] = {
		{"1", true}, {"1;pppoe;10.0.0.1", true}, {"0;1", false}, {"", false}, {" 1", false},
	};
	for (const auto &c : cases) {
		prod_cfm_set_val("pppoeserver.info", c.info);
		EXPECT_EQ(pppoes_is_enabled() != 0, c.on) << "'" << c.info << "'";
	}
}

TEST_F(TablesTest, VlanNameByVid)
{
	db_table_t *tb = get_vlan_table();
	ASSERT_NE(tb, nullptr);
	db_val_t values[VLAN_COL_NUM];
	memset(values, 0, sizeof(values));
	values[VLAN_COL_VID].i = 20;
	values[VLAN_COL_NAME].s = const_cast<char *>("guests");
	ASSERT_NE(tb->add(tb, values), 0);

	char name[VLAN_NAME_SIZE] = "untouched";
	// An unknown id returns 0 and leaves the caller's buffer alone, so a default put there
	// beforehand survives.
	EXPECT_EQ(vlan_vid_to_name(30, name), 0);
	EXPECT_STREQ(name, "untouched");
	EXPECT_EQ(vlan_vid_to_name(0, name), 0);
	EXPECT_EQ(vlan_vid_to_name(20, nullptr), 0);
	EXPECT_EQ(vlan_vid_to_name(20, name), 1);
	EXPECT_STREQ(name, "guests");
}

TEST_F(TablesTest, VlanNameOfWideCharactersIsCopiedWholeOrCutBetweenCharacters)
{
	std::string hundred, longer;
	for (int i = 0; i < 100; i++)
		hundred += "\xf0\x9f\x98\x80";	// 4 bytes
	for (int i = 0; i < 150; i++)
		longer += "访";		// 3 bytes: 400 falls inside the 134th
	ASSERT_NE(get_vlan_table(), nullptr);
	// The rows go in through a separate connection to the file under StoreRoot, because the table
	// handle is open there and not in this case's root.
	testsupport::RawDb manager(StoreRoot::root().host("/cfg/db/default.db"));
	manager.exec("INSERT INTO \"vlan\"(\"vid\", \"name\") VALUES(20, '" + hundred + "'), (30, '" + longer + "')");

	char name[VLAN_NAME_SIZE];
	ASSERT_EQ(vlan_vid_to_name(20, name), 1);
	// One hundred characters of four bytes are exactly 400 bytes, which still fit whole.
	EXPECT_EQ(name, hundred);
	ASSERT_EQ(vlan_vid_to_name(30, name), 1);
	// The 134th character would take bytes 400 to 402, past the limit of 400, so the copy ends
	// after 133 characters, at 399 bytes.
	EXPECT_EQ(name, longer.substr(0, 133 * 3));
}

TEST_F(TablesTest, EveryTableOpensInItsDatabase)
{
	for (const auto &t : kTables) {
		db_table_t *tb = t.getter();
		ASSERT_NE(tb, nullptr) << t.file;
		EXPECT_EQ(t.getter(), tb) << "a getter keeps one handle";
		// Looks in the root of the whole run, where the getters first opened their files.
		EXPECT_TRUE(StoreRoot::root().exists(t.file)) << t.file;
		// SetUp() has just cleared the tables, so a count other than 0 would mean that clear()
		// left rows behind.
		EXPECT_EQ(tb->count(tb), 0);
	}
}

} // namespace
