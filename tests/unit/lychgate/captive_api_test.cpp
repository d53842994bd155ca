// The captive-portal API on the real 443 server, in-process, over the real
// tables of a device root. Each loopback source address is a guest of its
// own; curl trusts only the certificate the server made.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "cfm.h"
#include "device.h"
#include "lychgate/portal/portal.h"
#include "lychgate/web/redirect.h"
#include "msg_queue.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/mesh/sta.h"
#include "tables/online.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tables/white.h"

using namespace std::chrono_literals;

namespace {

// The server answers with this page on every path tried here other than the API's; its size is
// also the expected Content-Length.
const std::string page_html = "<html><body>go to http</body></html>\n";
// The portal's id is appended to this. The host is portal.lan because these tests leave
// portal.host.name1 unset until one sets a bad name.
const std::string portal_page = "https://portal.lan/authManage/webpage_showpic.html?ID=";

// Returns the new row's id, 0 on failure. With `hours` 0 the portal itself sets no access time.
int add_portal(web_auth_type_t type, int hours)
{
	db_table_t *t = get_portal_auth_table();
	db_val_t v[PORTAL_COL_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_COL_NAME].s = const_cast<char *>("guests");
	v[PORTAL_COL_AUTH_TYPE].i = type;
	v[PORTAL_COL_EXPIRE_TIME].i = hours;
	return t->add(t, v);
}

void add_row(db_table_t *t, db_val_t *v) { ASSERT_NE(t->add(t, v), 0); }

// Ties a wireless network to a portal by id. Nothing here checks that the portal exists, which one
// test uses to point at a missing one.
void add_ssid_portal(const char *ssid, int authid)
{
	db_val_t v[PORTAL_INF_COL_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_INF_COL_INF].s = const_cast<char *>(ssid);
	v[PORTAL_INF_COL_WIRELESS].i = 1;
	v[PORTAL_INF_COL_AUTHID].i = authid;
	add_row(get_portal_interface_table(), v);
}

// Links a guest's address to its MAC and network name. The API needs this row to get from the
// asking address to a portal, and to match a white-list entry made by MAC.
void add_station(const char *ip, const char *mac, const char *ssid)
{
	db_val_t v[MESH_STA_COL_NUM];
	memset(v, 0, sizeof(v));
	v[MESH_STA_COL_IP].s = const_cast<char *>(ip);
	v[MESH_STA_COL_MAC].s = const_cast<char *>(mac);
	v[MESH_STA_COL_FREQ_BAND].i = 1;
	v[MESH_STA_COL_SSID].s = const_cast<char *>(ssid);
	add_row(get_mesh_sta_table(), v);
}

int add_account(int period_type, const char *period, int used)
{
	db_table_t *t = get_auth_acct_table();
	// The counter gives every account a name of its own, so accounts added in a loop do not clash.
	static int n;
	std::string name = "acct" + std::to_string(++n);
	db_val_t v[AUTH_ACCT_COL_NUM];
	// Columns that are not set below stay 0 or null instead of stack garbage.
	memset(v, 0, sizeof(v));
	v[AUTH_ACCT_COL_ENABLED].i = 1;
	v[AUTH_ACCT_COL_USERNAME].s = const_cast<char *>(name.c_str());
	v[AUTH_ACCT_COL_PERIOD_TYPE].i = period_type;
	v[AUTH_ACCT_COL_PERIOD].s = const_cast<char *>(period);
	v[AUTH_ACCT_COL_USED_TIME].i = used;
	return t->add(t, v);
}

/* The row a login writes: started now, counted now. */
void login(const char *ip, const char *type, int portal_id, int user_id = 0)
{
	std::string start = get_datetime_str();
	db_val_t v[OL_COL_NUM];
	memset(v, 0, sizeof(v));
	v[AUTH_OL_COL_TYPE].s = const_cast<char *>(type);
	v[AUTH_OL_COL_USER_ID].i = user_id;
	v[AUTH_OL_COL_USERNAME].s = const_cast<char *>("");
	v[AUTH_OL_COL_MAC].s = const_cast<char *>("02:00:00:00:00:01");
	v[AUTH_OL_COL_IP].s = const_cast<char *>(ip);
	v[AUTH_OL_COL_INTF].s = const_cast<char *>("br0");
	v[AUTH_OL_COL_START_TIME].s = const_cast<char *>(start.c_str());
	// The last check is in seconds of uptime, while the start time above is date text; both are
	// taken now, so a new session has used no time yet.
	v[AUTH_OL_COL_LAST_CHECK].i = static_cast<int>(get_sys_uptime());
	v[AUTH_OL_COL_WEB_AUTH_ID].i = portal_id;
	add_row(get_auth_ol_table(), v);
}

struct Answer {
	int status = -1;	/* curl's exit status */
	std::string head, body;
};

class CaptiveApi : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	int portal = 0;

	// Order matters: the portal's id is needed to bind the "Guest" network, and the settings, rows
	// and page are in place before the server starts to answer.
	void SetUp() override
	{
		prod_cfm_set_val("portal.auth.init", "1");
		prod_cfm_set_val("portal.en", "1");
		portal = add_portal(WEB_AUTH_TYPE_NO_PASSWORD, 24);
		ASSERT_NE(portal, 0);
		add_ssid_portal("Guest", portal);
		// The guests stop at 9 because the number is appended as a single digit to the MAC; 10
		// would make a last part of three digits.
		for (int g = 5; g <= 9; g++) {
			std::string ip = "127.0.0." + std::to_string(g);
			std::string mac = "02:00:00:00:00:0" + std::to_string(g);
			add_station(ip.c_str(), mac.c_str(), "Guest");
		}
		root.write_file("/webroot/portal_https2http.html", page_html);
		ASSERT_NE(start_thread(portal_run_rd_server, nullptr), 0);
		// The server runs in its own thread and may not listen yet when start_thread returns;
		// without the wait the first request could be refused.
		ASSERT_TRUE(testsupport::wait_port_open(443, 5s));
	}

	/* What guest `source` gets for `args` (path and curl options) on https://portal.lan. */
	Answer ask(const char *source, const std::string &path = "/captive-portal/api", const std::string &args = "")
	{
		std::string out;
		Answer a;
		a.status = testsupport::run_cmd("curl -s -i --max-time 5 --cacert " + root.host("/cfg/https/server.crt") +
							" --interface " + source + " --resolve portal.lan:443:" +
							(strchr(source, ':') ? "[::1] " : "127.0.0.1 ") +
							args + " 'https://portal.lan" + path + "'",
						&out);
		size_t end = out.find("\r\n\r\n");
		a.head = out.substr(0, end);
		a.body = end == std::string::npos ? "" : out.substr(end + 4);
		return a;
	}

	/* The guest's "seconds-remaining"; -1 when the answer has none. */
	long long seconds_remaining(const char *source)
	{
		// A body that is no JSON gives a null tree. The cJSON lookups accept null, so that ends as
		// -1, just like a missing member.
		std::unique_ptr<cJSON, decltype(&cJSON_Delete)> j(cJSON_Parse(ask(source).body.c_str()), cJSON_Delete);
		const cJSON *s = cJSON_GetObjectItemCaseSensitive(j.get(), "seconds-remaining");
		return cJSON_IsNumber(s) ? static_cast<long long>(s->valuedouble) : -1;
	}
};

TEST_F(CaptiveApi, EachGuestLearnsItsOwnStateAndOneLoginChangesOnlyItsGuest)
{
	// Compared as text, so the order of the members counts, and so does the absence of
	// "seconds-remaining" and "can-extend-session" for a captive guest.
	const std::string captive = "{\"captive\":true,\"user-portal-url\":\"" + portal_page + std::to_string(portal) + "\"}";
	Answer a = ask("127.0.0.5");
	EXPECT_EQ(a.status, 0);
	// The whole head is compared: an additional header, or one in another order, fails the test.
	EXPECT_EQ(a.head, "HTTP/1.1 200 OK\r\nContent-Type: application/captive+json\r\nCache-Control: private\r\n"
			  "Content-Length: " + std::to_string(captive.size()));
	EXPECT_EQ(a.body, captive);
	EXPECT_EQ(ask("127.0.0.6").body, captive);
	/* no station the mesh knows: captive, with no page to name */
	EXPECT_EQ(ask("127.0.0.20").body, "{\"captive\":true}");

	login("127.0.0.5", "Web", portal);
	// The query names guest 6, but the answer must come from the connection's source address:
	// guest 5 is logged in and guest 6 is not.
	a = ask("127.0.0.5", "/captive-portal/api?ip=127.0.0.6");
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> j(cJSON_Parse(a.body.c_str()), cJSON_Delete);
	ASSERT_TRUE(j) << a.body;
	EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(j.get(), "captive"))) << a.body;
	EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(j.get(), "user-portal-url")->valuestring,
		     (portal_page + std::to_string(portal)).c_str());
	EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(j.get(), "can-extend-session"))) << a.body;
	long long left = static_cast<long long>(cJSON_GetObjectItemCaseSensitive(j.get(), "seconds-remaining")->valuedouble);
	EXPECT_LE(left, 24 * 3600);
	// Two seconds are allowed for the time between the login row and the answer.
	EXPECT_GE(left, 24 * 3600 - 2);
	/* the query names another guest: still the asker's own state, and the other's is unchanged */
	EXPECT_EQ(ask("127.0.0.6").body, captive);
	// A forwarding header naming the logged-in guest must not lend its state to the asker either.
	EXPECT_EQ(ask("127.0.0.6", "/captive-portal/api", "-H 'X-Forwarded-For: 127.0.0.5'").body, captive);

	/* an hour of device time later the session has an hour less */
	prod_cfm_set_val("test.clock.offset", "3600");
	left = seconds_remaining("127.0.0.5");
	EXPECT_LE(left, 23 * 3600);
	EXPECT_GE(left, 23 * 3600 - 2);
	// One hour past the 24-hour limit the answer stops at 0 and does not become -3600.
	prod_cfm_set_val("test.clock.offset", std::to_string(25 * 3600).c_str());
	EXPECT_EQ(seconds_remaining("127.0.0.5"), 0);
}

/* Moves the device clock to 12:00 local time of today; the seconds from then to the next midnight. */
long long device_clock_at_noon()
{
	time_t now = time(nullptr);
	struct tm noon {};
	localtime_r(&now, &noon);
	noon.tm_hour = 12;
	noon.tm_min = 0;
	noon.tm_sec = 0;
	noon.tm_isdst = -1;
	time_t at_noon = mktime(&noon);
	struct tm midnight = noon;
	midnight.tm_mday++;
	midnight.tm_hour = 0;
	midnight.tm_isdst = -1;
	prod_cfm_set_val("test.clock.offset", std::to_string(at_noon - now).c_str());
	return static_cast<long long>(mktime(&midnight) - at_noon);
}

TEST_F(CaptiveApi, SecondsRemainingComeFromTheLoginsAccessTimeAndItsAccount)
{
	const int no_hours = add_portal(WEB_AUTH_TYPE_PASSWORD, 0);
	const int two_hours = add_portal(WEB_AUTH_TYPE_PASSWORD, 2);
	// At noon an account whose last day is today has the afternoon left, to its end.
	const long long rest_of_today = device_clock_at_noon();
	const std::string today = get_date_str();
	struct Case {
		const char *what, *type, *etime;
		int portal, period_type;
		const char *period;
		int used;
		long long left;	/* -1: none */
	} cases[] = {
		{"portal's hours", "Web", "600", two_hours, 0, "", 0, 7200},
		{"no hours: the module's online time", "Web", "600", no_hours, 0, "", 0, 600},
		{"an announced session: the module's online time", "Web", "600", 0, 0, "", 0, 600},
		{"neither limits it", "Web", "0", no_hours, 0, "", 0, -1},
		{"hourly account's allowance is less", "Web", "0", two_hours, AUTH_ACCT_PERIOD_TYPE_PERIOD, "1", 1000, 2600},
		{"hourly account's allowance is more", "Web", "0", two_hours, AUTH_ACCT_PERIOD_TYPE_PERIOD, "5", 0, 7200},
		{"hourly account alone", "Web", "0", no_hours, AUTH_ACCT_PERIOD_TYPE_PERIOD, "1", 0, 3600},
		{"account used up", "Web", "0", two_hours, AUTH_ACCT_PERIOD_TYPE_PERIOD, "1", 4000, 0},
		{"account past its last day", "Web", "0", two_hours, AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2001-1-1", 0, 0},
		{"account far from its last day", "Web", "0", two_hours, AUTH_ACCT_PERIOD_TYPE_EXPIRY, "2999-12-31", 0, 7200},
		{"account on its last day", "Web", "0", no_hours, AUTH_ACCT_PERIOD_TYPE_EXPIRY, today.c_str(), 0,
		 rest_of_today},
		{"account for ever", "Web", "0", no_hours, AUTH_ACCT_PERIOD_TYPE_FOREVER, "", 0, -1},
		{"PPPoE keeps its own times", "pppoe", "600", two_hours, 0, "", 0, -1},
	};
	int guest = 30;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		prod_cfm_set_val("portal.etime", c.etime);
		std::string ip = "127.0.0." + std::to_string(++guest);
		login(ip.c_str(), c.type, c.portal, c.period_type ? add_account(c.period_type, c.period, c.used) : 0);
		long long left = seconds_remaining(ip.c_str());
		if (c.left <= 0) {
			EXPECT_EQ(left, c.left);
		} else {
			EXPECT_LE(left, c.left);
			EXPECT_GE(left, c.left - 2);
		}
	}
}

TEST_F(CaptiveApi, WhiteListedGuestsAndAPortalThatIsOffHoldNoOneBack)
{
	db_table_t *white = get_auth_white_table();
	// Guest 6 is listed by MAC only, so its address has to be looked up among the stations added
	// in SetUp. Guest 7's entry is disabled and must have no effect.
	struct {
		int enabled, type;
		const char *addr;
	} entries[] = {
		{1, AUTH_WHITE_IP, "127.0.0.5"},
		{1, AUTH_WHITE_MAC, "02:00:00:00:00:06"},
		{0, AUTH_WHITE_IP, "127.0.0.7"},
	};
	for (const auto &e : entries) {
		db_val_t v[AUTH_WHITE_COL_NUM];
		memset(v, 0, sizeof(v));
		v[AUTH_WHITE_COL_ENABLED].i = e.enabled;
		v[AUTH_WHITE_COL_TYPE].i = e.type;
		v[AUTH_WHITE_COL_ADDR].s = const_cast<char *>(e.addr);
		add_row(white, v);
	}
	// The page URL is given to free guests as well as captive ones; only "captive" differs between
	// the first three answers.
	const std::string url = "\"user-portal-url\":\"" + portal_page + std::to_string(portal) + "\"";
	EXPECT_EQ(ask("127.0.0.5").body, "{\"captive\":false," + url + "}");
	EXPECT_EQ(ask("127.0.0.6").body, "{\"captive\":false," + url + "}");
	EXPECT_EQ(ask("127.0.0.7").body, "{\"captive\":true," + url + "}");

	/* a first host name that is no DNS name makes no page URL */
	prod_cfm_set_val("portal.host.name1", "portal.lan/x?");
	// Losing the URL does not free the guest: the state and the page address are worked out
	// separately.
	EXPECT_EQ(ask("127.0.0.7").body, "{\"captive\":true}");

	// Guest 7 was captive a moment ago, so only the switch can have changed its state. The
	// unusable host name is still set.
	prod_cfm_set_val("portal.en", "0");
	EXPECT_EQ(ask("127.0.0.7").body, "{\"captive\":false}");
}

TEST_F(CaptiveApi, OnlyGuestsOfAPortalOrUnknownToTheMeshAreCaptive)
{
	add_ssid_portal("Ghost", 99);	/* a portal since deleted */
	add_station("127.0.0.12", "02:00:00:00:00:12", "Other");
	add_station("127.0.0.13", "02:00:00:00:00:13", "Ghost");
	// Guest 12 is a known station on a network without a portal, and guest 13's network points at
	// a portal id with no row: nothing holds them back. Guest 14 has no station row, so its
	// network is unknown and it counts as captive.
	struct {
		const char *guest, *answer;
	} cases[] = {
		{"127.0.0.12", "{\"captive\":false}"},
		{"127.0.0.13", "{\"captive\":false}"},
		{"127.0.0.14", "{\"captive\":true}"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ask(c.guest).body, c.answer) << c.guest;
}

/* The server listens on both stacks; an IPv6 peer the neighbour table does not know is no one's station. */
TEST_F(CaptiveApi, AnIPv6PeerOfNoNeighbourIsAGuestNobodyKnows)
{
	Answer a = ask("::1");
	EXPECT_EQ(a.body, "{\"captive\":true}") << a.head;
	EXPECT_EQ(ask("::1", "/other").body, page_html);
	prod_cfm_set_val("portal.en", "0");
	EXPECT_EQ(ask("::1").body, "{\"captive\":false}");
}

TEST_F(CaptiveApi, OtherPathsStillGetThePageAndOtherMethodsNoState)
{
	const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page_html.size());
	// The API path must match whole: a trailing slash, a longer last part, a missing part or a
	// prefix all get the page. A query string is no part of the match, as the request with "?ip="
	// shows.
	for (const char *path : {"/", "/captive-portal", "/captive-portal/api/", "/captive-portal/apis", "/x/captive-portal/api"}) {
		Answer a = ask("127.0.0.5", path);
		EXPECT_EQ(a.head, page) << path;
		EXPECT_EQ(a.body, page_html) << path;
	}
	Answer a = ask("127.0.0.5", "/captive-portal/api", "-X POST -d captive=false");
	// The refusal names GET as the allowed method and has no body, so a POST learns nothing of the
	// guest's state.
	EXPECT_EQ(a.head, "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0");
	EXPECT_EQ(a.body, "");
}

} // namespace

namespace {

TEST(CaptiveApiUri, DhcpGetsTheUriOfAUsableFirstHostNameAndUnrestrictedWithThePortalOff)
{
	testsupport::DeviceRoot root;
	struct Case {
		const char *name;	/* nullptr: unset */
		int portal_on;
		const char *opts;
	} cases[] = {
		{nullptr, 1, "114,\"https://portal.lan/captive-portal/api\"\noption6:103,\"https://portal.lan/captive-portal/api\"\n"},
		{"wifi.example", 1, "114,\"https://wifi.example/captive-portal/api\"\noption6:103,\"https://wifi.example/captive-portal/api\"\n"},
		{"wifi.example", 0, "114,\"urn:ietf:params:capport:unrestricted\"\noption6:103,\"urn:ietf:params:capport:unrestricted\"\n"},
		{"bad name\",x", 1, ""},
		{"", 1, "114,\"https://portal.lan/captive-portal/api\"\noption6:103,\"https://portal.lan/captive-portal/api\"\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name ? c.name : "(unset)");
		if (c.name)
			prod_cfm_set_val("portal.host.name1", c.name);
		captive_api_announce(c.portal_on);
		EXPECT_EQ(root.read_file("/var/dnsmasq/portal.opts"), c.opts);
	}
}

} // namespace
