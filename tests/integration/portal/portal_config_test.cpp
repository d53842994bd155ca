// The portal configuration and its upkeep as the portal-module stand-in
// receives them, run in-process on real tables: one case a row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "guest.h"
#include "lan.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "platform/evbus/evbus_inproc.h"
#include "portal_rows.h"
#include "standin.h"
#include "tables/account.h"
#include "tables/email.h"
#include "tables/online.h"
#include "tables/smsuser.h"
#include "tables/white.h"

using kmodtest::count;
using kmodtest::logged;
using kmodtest::set_setting;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Lines = std::vector<std::string>;

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

class PortalConfig : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	kmodtest::StandIn module{root};

	void SetUp() override
	{
		// Keeps bus traffic inside the test process, so no separate bus service is needed.
		evbus_use_inproc();
		set_setting("debug.lychgate", "3");
		set_setting("debug.portal", "3");
		set_setting("lan.portal_ip", "192.168.0.2");
		// The code under test reaches its tables through these globals, so they must be set before
		// any of it runs.
		g_acct_tb = get_auth_acct_table();
		g_online_tb = get_auth_ol_table();
		g_white_tb = get_auth_white_table();
		g_smsuser_tb = get_smsuser_table();
		g_emailuser_tb = get_email_table();
		module.start();
	}

	/* The requests of one kind, their messages only. */
	Lines requests(const std::string &op)
	{
		// The space after the name makes the match exact, so a longer name with the same beginning
		// is left out. Requests without a message, such as "clear_interface_auth_info", have no
		// space and never match.
		Lines out;
		for (const std::string &line : module.messages())
			if (line.rfind(op + " ", 0) == 0)
				out.push_back(line.substr(op.size() + 1));
		return out;
	}

	/* The "Interface" of each entry of each interface auth message; a message a row. */
	std::vector<Lines> interface_messages()
	{
		std::vector<Lines> out;
		for (const std::string &text : requests("add_interface_auth_info")) {
			// The smart pointer frees the whole tree at the end of each round, so the names are
			// copied into strings before that.
			json_ptr msg(cJSON_Parse(text.c_str()), cJSON_Delete);
			Lines names;
			const cJSON *entry;
			cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(msg.get(), "InterfaceAuthInfo"))
				names.push_back(cJSON_GetObjectItemCaseSensitive(entry, "Interface")->valuestring);
			out.push_back(names);
		}
		return out;
	}

	std::string module_file()
	{
		json_ptr state(cJSON_Parse(module.state().c_str()), cJSON_Delete);
		const cJSON *file = cJSON_GetObjectItemCaseSensitive(state.get(), "ModuleFile");
		// A state without a file name gives an empty string, because cJSON_IsString is false for
		// null.
		return cJSON_IsString(file) ? file->valuestring : "";
	}

	static int add_online(const std::string &ip, int portal)
	{
		db_val_t v[OL_COL_NUM];
		// Columns not set below stay zero or null.
		memset(v, 0, sizeof(v));
		v[AUTH_OL_COL_TYPE].s = const_cast<char *>("Web");
		// A named variable, because the row holds a bare pointer to its text, which has to stay
		// valid until add has returned.
		std::string mac = "02:00:00:00:00:" + ip.substr(ip.rfind('.') + 1);
		v[AUTH_OL_COL_MAC].s = const_cast<char *>(mac.c_str());
		v[AUTH_OL_COL_IP].s = const_cast<char *>(ip.c_str());
		v[AUTH_OL_COL_WEB_AUTH_ID].i = portal;
		return g_online_tb->add(g_online_tb, v);
	}

	static Lines online_ips()
	{
		Lines ips;
		db_result_t res = {};
		// A failed query gives an empty list, so a test expecting users then fails on the
		// comparison.
		if (!g_online_tb->all(g_online_tb, &res))
			return ips;
		struct list_head *pos;
		list_for_each(pos, &res.rows)
			ips.push_back(list_entry(pos, db_row_t, link)->values[AUTH_OL_COL_IP].s);
		// The rows belong to the result, and their addresses have been copied into strings by now.
		res.free(&res);
		return ips;
	}
};

// Both ends are included: names("s", 11, 12) gives s11 and s12.
Lines names(const std::string &prefix, int from, int to)
{
	Lines out;
	for (int i = from; i <= to; i++)
		out.push_back(prefix + std::to_string(i));
	return out;
}

// One row of the interface test: a function that fills the tables, the messages expected from them
// and the log lines that go with them.
struct BatchCase {
	const char *name;
	/* rows for the portals p and q (made in that order) */
	std::function<void(int p, int q)> rows;
	std::vector<Lines> messages;
	size_t empty_messages;	/* "invalid interface num : 0" lines */
	const char *logged;	/* another line that must be logged, "" for none */
};
// Makes GoogleTest print the case's name in its reports instead of the raw bytes of the struct.
// The other case types have the same helper.
void PrintTo(const BatchCase &c, std::ostream *os) { *os << c.name; }

class InterfaceBatches : public PortalConfig, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(InterfaceBatches, EachPortalGetsItsRowsInMessagesOfTen)
{
	const BatchCase &c = GetParam();
	int p = portaltest::add_portal(WEB_AUTH_TYPE_PASSWORD);
	int q = portaltest::add_portal(WEB_AUTH_TYPE_SMS);
	c.rows(p, q);

	// The interface rows must all be in place before this call, which reads them and sends the
	// messages.
	std::string log = logged([] { reset_redirect_cfg(nullptr, nullptr, 0); });
	ASSERT_FALSE(module.messages().empty());
	// The old entries have to be cleared before new ones are added, or the module would keep
	// interfaces that no longer have a row.
	EXPECT_EQ(module.messages().front(), "clear_interface_auth_info");
	EXPECT_THAT(interface_messages(), ElementsAreArray(c.messages));
	// Counts all error lines of the function, so an unexpected one fails the case: the
	// empty-message lines plus one if the case names another line.
	EXPECT_EQ(count(log, "[portal] ERROR reset_redirect_cfg:"), c.empty_messages + (c.logged[0] ? 1 : 0)) << log;
	EXPECT_EQ(count(log, ": invalid interface num : 0\n"), c.empty_messages) << log;
	// An empty text is contained in any log, so this check passes for the cases that name no line.
	EXPECT_THAT(log, HasSubstr(c.logged));
}

INSTANTIATE_TEST_SUITE_P(Rows, InterfaceBatches, ::testing::Values(
	BatchCase{"TwelveSsids", [](int p, int) {
		// Twelve entries are split into a message of ten and one of two.
		for (const std::string &s : names("s", 1, 12))
			portaltest::add_interface(s, 1, p);
	}, {names("s", 1, 10), names("s", 11, 12)}, 1, ""},
	BatchCase{"TenSsidsThenAnotherPortalsRow", [](int p, int q) {
		for (const std::string &s : names("s", 1, 10))
			portaltest::add_interface(s, 1, p);
		// The other portal's row must start a message of its own and not be joined to the ten
		// before it.
		portaltest::add_interface("q1", 1, q);
	}, {names("s", 1, 10), {"q1"}}, 1, ""},
	BatchCase{"VlanWithItsSsidsButOneThatHasItsOwnRow", [](int p, int q) {
		// The byte 1 separates the VLAN's SSIDs. The literal is split in two because "\x01b" would
		// be read as one longer hex escape.
		portaltest::add_vlan(10, "office", "a\x01" "b");
		// The second argument is 1 for an SSID and 0 for a VLAN. VLAN 10 is sent as "vlan10"
		// followed by its SSID "a", while "b" is left out here because its own row gives it to q.
		portaltest::add_interface("office", 0, p);
		portaltest::add_interface("b", 1, q);
	}, {{"vlan10", "a"}, {"b"}}, 0, ""},
	BatchCase{"MissingVlanIsSkippedAndNotCounted", [](int p, int) {
		for (const std::string &s : names("s", 1, 4))
			portaltest::add_interface(s, 1, p);
		// The unknown VLAN sits between s4 and s5. If it took up one of the ten places, s10 would
		// be pushed into a second message.
		portaltest::add_interface("ghost", 0, p);
		for (const std::string &s : names("s", 5, 10))
			portaltest::add_interface(s, 1, p);
	}, {names("s", 1, 10)}, 1, ": find no vlan ghost\n"},
	BatchCase{"PortalWithoutRows", [](int, int q) { portaltest::add_interface("q1", 1, q); },
		  {{"q1"}}, 1, ""}),
	[](const ::testing::TestParamInfo<BatchCase> &p) { return std::string(p.param.name); });

TEST_F(PortalConfig, EntriesCarryThePortalAddressPortAndPage)
{
	int p = portaltest::add_portal(WEB_AUTH_TYPE_EMAIL);
	// Type 7 has no login page, so its address consists of the query with the portal id alone.
	int odd = portaltest::add_portal(7);
	portaltest::add_interface("mail", 1, p);
	portaltest::add_interface("odd", 1, odd);
	reset_redirect_cfg(nullptr, nullptr, 0);
	// The messages are compared as text, so the order of the JSON keys and the absence of spaces
	// count as well.
	EXPECT_THAT(requests("add_interface_auth_info"), ElementsAre(
		"{\"InterfaceAuthInfo\":[{\"RedirectPort\":4433,\"Interface\":\"mail\",\"Ip\":\"192.168.0.2\","
		"\"Url\":\"authManage/webpage_showpic.html?ID=" + std::to_string(p) + "\"}]}",
		"{\"InterfaceAuthInfo\":[{\"RedirectPort\":4433,\"Interface\":\"odd\",\"Ip\":\"192.168.0.2\","
		"\"Url\":\"?ID=" + std::to_string(odd) + "\"}]}"));
}

/* An address the module would refuse never reaches it: the entries carry the default one instead. */
TEST_F(PortalConfig, EntriesCarryOnlyADottedAddress)
{
	const struct {
		const char *setting, *ip;
		size_t errors;
	} cases[] = {
		{"192.168.0.9", "192.168.0.9", 0},
		{"1.2.3.4 evil.test", PORTAL_DEFAULT_IP, 1},
		{"192.168.100.1234", PORTAL_DEFAULT_IP, 1},	/* its first 15 characters are an address */
		{"10.0.0.9;reboot", PORTAL_DEFAULT_IP, 1},
		{"", "", 0},	/* unset: the entries' "Ip" stays empty */
	};
	portaltest::add_interface("vlan10", 1, portaltest::add_portal(WEB_AUTH_TYPE_NO_PASSWORD));
	for (const auto &c : cases) {
		set_setting("lan.portal_ip", c.setting);
		std::string log = logged([] { reset_redirect_cfg(nullptr, nullptr, 0); });
		Lines sent = requests("add_interface_auth_info");
		ASSERT_FALSE(sent.empty()) << c.setting;
		EXPECT_THAT(sent.back(), HasSubstr(std::string("\"Ip\":\"") + c.ip + "\"")) << c.setting;
		EXPECT_EQ(count(log, "ERROR"), c.errors) << c.setting << "\n" << log;
		EXPECT_THAT(module.messages().back(), Not(HasSubstr("refused"))) << c.setting;
	}
}

/* A refused interface message is logged with the module's reason. */
TEST_F(PortalConfig, ARefusedInterfaceMessageIsLoggedWithItsReason)
{
	portaltest::add_interface("vlan10", 1, portaltest::add_portal(WEB_AUTH_TYPE_NO_PASSWORD));
	ASSERT_EQ(module.ctl("refuse add_interface_auth_info"), 0);
	std::string log = logged([] { reset_redirect_cfg(nullptr, nullptr, 0); });
	EXPECT_THAT(log, HasSubstr("km_portal_add_interface_auth_info failed!"));
	EXPECT_THAT(log, HasSubstr("the module refused: refused on request"));
	EXPECT_THAT(module.state(), HasSubstr("\"Reason\":\t\"refused on request\""));
}

TEST_F(PortalConfig, UsersOfVanishedPortalsLeaveTheKernelAndTheTable)
{
	int p = portaltest::add_portal(WEB_AUTH_TYPE_PASSWORD);
	int gone = portaltest::add_portal(WEB_AUTH_TYPE_PASSWORD);
	portaltest::add_interface("guest", 1, p);
	add_online("10.0.0.1", p);
	add_online("10.0.0.2", gone);
	add_online("10.0.0.3", 0);	// announced (PPPoE), through no portal
	db_table_t *portals = get_portal_auth_table();
	// Deleting the portal leaves its user's row pointing to an id that no longer exists, which is
	// the state the cleanup looks for.
	ASSERT_NE(portals->del(portals, gone), 0);

	reset_redirect_cfg(nullptr, nullptr, 0);
	EXPECT_THAT(requests("del_auth_user"), ElementsAre("{\"Ip\":\"10.0.0.2\",\"Temp\":false}"));
	EXPECT_THAT(online_ips(), ElementsAre("10.0.0.1", "10.0.0.3"));

	// Without interface rows, or without portals, nobody is removed.
	add_online("10.0.0.4", gone);
	get_portal_interface_table()->clear(get_portal_interface_table());
	reset_redirect_cfg(nullptr, nullptr, 0);
	portals->clear(portals);
	reset_redirect_cfg(nullptr, nullptr, 0);
	EXPECT_THAT(requests("del_auth_user"), ElementsAre("{\"Ip\":\"10.0.0.2\",\"Temp\":false}"));
	EXPECT_THAT(online_ips(), ElementsAre("10.0.0.1", "10.0.0.3", "10.0.0.4"));
	Lines log = module.messages();
	// One clear message per call shows that the two later passes did reach the module and did not
	// simply return early.
	EXPECT_EQ(std::count(log.begin(), log.end(), "clear_interface_auth_info"), 3);
}

struct UrlCase {
	const char *name;
	/* pages with links and picture files; uses the page ids */
	std::function<void(const testsupport::DeviceRoot &)> pages;
	Lines added;	/* the one add request's "Url" entries; none for no request */
};
void PrintTo(const UrlCase &c, std::ostream *os) { *os << c.name; }

class UrlWhiteList : public PortalConfig, public ::testing::WithParamInterface<UrlCase> {};

// Puts a file in the place of an uploaded picture. Page id and picture number follow each other in
// the name, so page 1 and picture 2 give webAuthPic12.jpg. The content is not a real image.
void picture(const testsupport::DeviceRoot &root, int page, int n)
{
	root.write_file("/cfg/webpush/webAuthPic" + std::to_string(page) + std::to_string(n) + ".jpg", "JPEG");
}

TEST_P(UrlWhiteList, LinksOfUploadedPicturesInOneAddRequest)
{
	const UrlCase &c = GetParam();
	c.pages(root);
	// Pages and pictures have to exist before this call, which pairs each link with the picture of
	// the same number.
	std::string log = logged([] { reset_url_white_list(); });

	// The list is cleared in any case, even when nothing is added afterwards. The whole message
	// list is compared below, so an additional request would fail the test.
	Lines expected = {"clear_white_list {\"Type\":[\"Url\"],\"Url\":[]}"};
	if (!c.added.empty()) {
		// Builds the JSON list by hand: the first link gets an opening quote, later ones a comma
		// before it.
		std::string list;
		for (const std::string &u : c.added)
			list += (list.empty() ? "\"" : ",\"") + u + "\"";
		expected.push_back("add_white_list {\"Type\":[\"Url\"],\"Url\":[" + list + "]}");
	}
	EXPECT_EQ(module.messages(), expected);
	// With no links the line must be missing altogether, not appear with the number 0.
	EXPECT_EQ(count(log, ": km_portal_add_white_list num: " + std::to_string(c.added.size()) + "\n"),
		  c.added.empty() ? 0u : 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Pages, UrlWhiteList, ::testing::Values(
	UrlCase{"LinkOfAnUploadedPicture", [](const testsupport::DeviceRoot &r) {
		picture(r, portaltest::add_page("p", "http://a/1"), 1);
	}, {"http://a/1"}},
	UrlCase{"PictureWithoutLinkAndLinkWithoutPicture", [](const testsupport::DeviceRoot &r) {
		// Picture 1 has a link, picture 2 has none and link 3 has no picture, so a single address
		// is left to add.
		int page = portaltest::add_page("p", "http://a/1", "", "http://a/3");
		picture(r, page, 1);
		picture(r, page, 2);
	}, {"http://a/1"}},
	UrlCase{"NoLinkAtAll", [](const testsupport::DeviceRoot &r) {
		int page = portaltest::add_page("p", "");
		picture(r, page, 1);
	}, {}},
	UrlCase{"TwoPages", [](const testsupport::DeviceRoot &r) {
		picture(r, portaltest::add_page("p", "http://a/1"), 1);
		int second = portaltest::add_page("q", "http://b/1", "http://b/2", "http://b/3");
		picture(r, second, 2);
		picture(r, second, 3);
	}, {"http://a/1", "http://b/2", "http://b/3"}}),
	[](const ::testing::TestParamInfo<UrlCase> &p) { return std::string(p.param.name); });

struct PrepareCase {
	const char *name;
	const char *portal_ip;
	const char *host_name1;	/* nullptr: not set */
	const char *alias;	/* the alias's address line, "" for none */
	const char *hosts;	/* the hosts file of dnsmasq */
	const char *error;	/* what the error lines say, "" for none */
	size_t errors;
};
void PrintTo(const PrepareCase &c, std::ostream *os) { *os << c.name; }

class Prepare : public PortalConfig, public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(Prepare, AliasAndDnsNamesOnlyForADottedAddress)
{
	const PrepareCase &c = GetParam();
	// The alias is put on br0, so the bridge has to exist first.
	testsupport::ensure_bridge();
	set_setting("lan.portal_ip", c.portal_ip);
	// A null name leaves the setting untouched, and "portal.lan" is then used, as the
	// DottedAddress case shows.
	if (c.host_name1)
		set_setting("portal.host.name1", c.host_name1);
	std::string log = logged([] { portal_interface_prepare(); });

	// The alias appears in this listing under the label br0:pt, so a refused address is recognised
	// by the label being absent.
	std::string addrs = testsupport::ipv4_addresses("br0");
	if (c.alias[0])
		EXPECT_THAT(addrs, HasSubstr(c.alias));
	else
		EXPECT_THAT(addrs, Not(HasSubstr("br0:pt")));
	EXPECT_EQ(root.read_file("/var/dnsmasq/portal.hosts"), c.hosts);
	EXPECT_EQ(count(log, "ERROR"), c.errors) << log;
	EXPECT_THAT(log, HasSubstr(c.error));
}

INSTANTIATE_TEST_SUITE_P(Settings, Prepare, ::testing::Values(
	PrepareCase{"Unset", "", nullptr, "", "", "", 0},
	PrepareCase{"SixCharacters", "1.2.34", nullptr, "", "", "is not an IPv4 address", 1},
	PrepareCase{"ShellTextAfterAnAddress", "10.0.0.9;reboot", nullptr, "", "", "is not an IPv4 address", 1},
	PrepareCase{"OutOfRange", "10.0.0.256", nullptr, "", "", "is not an IPv4 address", 1},
	PrepareCase{"DottedAddress", "192.168.0.9", nullptr, "192.168.0.9/24 br0:pt",
		    "192.168.0.9 portal.lan\n192.168.0.9 login.portal.lan\n", "", 0},
	PrepareCase{"OwnHostName", "192.168.0.9", "wifi.example", "192.168.0.9/24 br0:pt",
		    "192.168.0.9 wifi.example\n192.168.0.9 login.portal.lan\n", "", 0},
	// refused by the removal and by the addition of its rule
	/* refused by the DNS rules (two lines) and left out of the certificate's names (one) */
	PrepareCase{"HostNameThatIsNoDnsName", "192.168.0.9", "x;rm -rf /", "192.168.0.9/24 br0:pt",
		    "192.168.0.9 login.portal.lan\n", "bad DNS redirect rule", 3}),
	[](const ::testing::TestParamInfo<PrepareCase> &p) { return std::string(p.param.name); });

TEST_F(PortalConfig, NewAddressReplacesTheNamesEntries)
{
	// An entry under a foreign name has to survive both runs, so the file may not simply be
	// rewritten from nothing.
	root.write_file("/var/dnsmasq/portal.hosts", "10.9.9.9 other.name\n");
	set_setting("lan.portal_ip", "192.168.0.9");
	portal_interface_prepare();
	set_setting("lan.portal_ip", "192.168.0.10");
	portal_interface_prepare();
	EXPECT_EQ(root.read_file("/var/dnsmasq/portal.hosts"),
		  "10.9.9.9 other.name\n192.168.0.10 portal.lan\n192.168.0.10 login.portal.lan\n");
	// No temporary file may remain next to the finished one.
	EXPECT_FALSE(root.exists("/var/dnsmasq/portal.hosts.new"));
}

TEST_F(PortalConfig, DnsNamesAreExactlyTheCurrentOnes)
{
	root.write_file("/var/dnsmasq/portal.hosts", "10.9.9.9 other.name\n");
	struct {
		const char *what, *name1, *name2, *address;	/* address nullptr: the portal off */
		const char *hosts;
	} steps[] = {
		{"the defaults", "", "", "192.168.0.9",
		 "10.9.9.9 other.name\n192.168.0.9 portal.lan\n192.168.0.9 login.portal.lan\n"},
		{"the first renamed", "wifi.example", "", "192.168.0.9",
		 "10.9.9.9 other.name\n192.168.0.9 wifi.example\n192.168.0.9 login.portal.lan\n"},
		{"both renamed, a new address", "wifi.example", "guest.example", "192.168.0.10",
		 "10.9.9.9 other.name\n192.168.0.10 wifi.example\n192.168.0.10 guest.example\n"},
		{"the portal off", "wifi.example", "guest.example", nullptr, "10.9.9.9 other.name\n"},
		{"on again", "", "guest.example", "192.168.0.9",
		 "10.9.9.9 other.name\n192.168.0.9 portal.lan\n192.168.0.9 guest.example\n"},
	};
	for (const auto &step : steps) {
		set_setting("portal.host.name1", step.name1);
		set_setting("portal.host.name2", step.name2);
		portal_dns_names_set(step.address);
		EXPECT_EQ(root.read_file("/var/dnsmasq/portal.hosts"), step.hosts) << step.what;
	}
}

TEST_F(PortalConfig, GlobalTimesGoAsTheSettingsHoldThem)
{
	// The settings are stored as text but must reach the module as JSON numbers.
	set_setting("portal.etime", "7200");
	set_setting("portal.agingTime", "300");
	reset_global_cfg("portal.update.online.time", nullptr, 0);
	// Both requests carry both times, in this order.
	EXPECT_EQ(module.messages(), (Lines{"set_expire_time {\"ExpireTime\":7200,\"AgingTime\":300}",
					    "set_aging_time {\"ExpireTime\":7200,\"AgingTime\":300}"}));
}

struct ModuleFileCase {
	const char *name;
	/* lays out /tmp/portal.ko (host path given) */
	std::function<void(const std::string &)> lay_out;
	bool from_tmp;
	const char *why;	/* the reason logged, "" for none */
	bool error;		/* logged as an error */
};
void PrintTo(const ModuleFileCase &c, std::ostream *os) { *os << c.name; }

// Each case lays out /tmp/portal.ko in a different way and checks which of the two module files is
// loaded and what is logged about it.
class ModuleFile : public PortalConfig, public ::testing::WithParamInterface<ModuleFileCase> {};

TEST_P(ModuleFile, TmpModuleOnlyWhenRootAloneCouldHaveWrittenIt)
{
	const ModuleFileCase &c = GetParam();
	// Both settings are 1 so that the restart gets as far as loading the module.
	set_setting("portal.auth.init", "1");
	set_setting("portal.en", "1");
	c.lay_out(root.host("/tmp/portal.ko"));
	std::string log = logged([] { restart_service(nullptr, nullptr, 0); });

	EXPECT_EQ(module_file(), root.host(c.from_tmp ? "/tmp/portal.ko" : "/lib/modules/portal.ko")) << log;
	// An accepted file has no reason to log. A missing one is the ordinary case and is logged as
	// debug, while a file that exists but is refused is logged as an error.
	if (c.why[0]) {
		std::string line = std::string(c.error ? "[portal] ERROR" : "[portal] DEBUG") + " load_portal_module:";
		EXPECT_THAT(log, HasSubstr(line)) << log;
		EXPECT_THAT(log, HasSubstr(": /tmp/portal.ko not loaded (" + std::string(c.why) +
					   "), loading /lib/modules/portal.ko\n"));
	} else {
		EXPECT_THAT(log, Not(HasSubstr("not loaded"))) << log;
	}
}

// Creates the folder and the file, then sets the mode in a separate step, because the mode of a
// file made by the shell depends on the umask.
void write_module_file(const std::string &path, mode_t mode)
{
	testsupport::run_cmd("mkdir -p $(dirname " + path + ") && echo module > " + path);
	chmod(path.c_str(), mode);
}

INSTANTIATE_TEST_SUITE_P(Files, ModuleFile, ::testing::Values(
	ModuleFileCase{"None", [](const std::string &) {}, false, "missing", false},
	ModuleFileCase{"RootsAlone", [](const std::string &p) { write_module_file(p, 0644); }, true, "", false},
	ModuleFileCase{"WorldWritable", [](const std::string &p) { write_module_file(p, 0666); }, false,
		       "writable by group or others", true},
	ModuleFileCase{"GroupWritable", [](const std::string &p) { write_module_file(p, 0664); }, false,
		       "writable by group or others", true},
	ModuleFileCase{"LinkToARootFile", [](const std::string &p) {
		// The target is itself a regular file with mode 0644, so the link is the one thing left to
		// refuse.
		write_module_file(p + ".real", 0644);
		symlink((p + ".real").c_str(), p.c_str());
	}, false, "a symbolic link", true},
	ModuleFileCase{"SomeoneElses", [](const std::string &p) {
		// The mode is acceptable here, so the owner alone decides. Giving the file away needs
		// root, so the tests have to run as root.
		write_module_file(p, 0644);
		ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
	}, false, "not owned by root", true},
	ModuleFileCase{"Folder", [](const std::string &p) { testsupport::run_cmd("mkdir -p " + p); }, false,
		       "not a regular file", true}),
	[](const ::testing::TestParamInfo<ModuleFileCase> &p) { return std::string(p.param.name); });

struct RuleChangeCase {
	const char *name;
	int inited;
	bool on;
	bool reloaded;		/* the module unloaded and loaded again */
	int email_rows;		/* "auth-email" rows left of 1 */
};
void PrintTo(const RuleChangeCase &c, std::ostream *os) { *os << c.name; }

// Compares the two ways a rule change can take: updating the rules of the loaded module in place,
// or going through a full restart.
class RuleChange : public PortalConfig, public ::testing::WithParamInterface<RuleChangeCase> {};

TEST_P(RuleChange, InPlaceOnlyWhileTheRunningPortalStaysOn)
{
	const RuleChangeCase &c = GetParam();
	set_setting("portal.auth.init", "1");
	set_setting("portal.en", c.on ? "1" : "0");
	portaltest::add_interface("guest", 1, portaltest::add_portal(WEB_AUTH_TYPE_SMS));
	// Rows with all columns zero are enough, because the test only counts what is left of them.
	db_val_t sms[SMSUSER_COL_NUM] = {}, mail[EMAIL_COL_NUM] = {};
	ASSERT_NE(g_smsuser_tb->add(g_smsuser_tb, sms), 0);
	ASSERT_NE(g_emailuser_tb->add(g_emailuser_tb, mail), 0);
	// Set by hand to stand for what the last restart found, since no restart has run in this test.
	g_portal_inited = c.inited;

	portal_rule_change("portal.rule.change", nullptr, 0);
	Lines log = module.messages();
	bool loaded = std::find(log.begin(), log.end(), "-- load " + root.host("/lib/modules/portal.ko")) != log.end();
	EXPECT_EQ(loaded, c.reloaded);
	// The module is unloaded before a reload and also when the portal has been turned off, in
	// which case no load follows.
	EXPECT_EQ(std::find(log.begin(), log.end(), "-- unload") != log.end(), c.reloaded || !c.on);
	// The SMS row goes in all three cases, whereas the email row stays when the portal is
	// restarted from the off state.
	EXPECT_EQ(g_smsuser_tb->count(g_smsuser_tb), 0);
	EXPECT_EQ(g_emailuser_tb->count(g_emailuser_tb), c.email_rows);
	// There is one portal with one interface, so a portal that is on gives exactly one message and
	// one that is off gives none.
	EXPECT_EQ(interface_messages().size(), c.on ? 1u : 0u);
	EXPECT_EQ(g_portal_inited, c.on ? 1 : 0);
}

// Running and still on: the rules are changed in place. Not running but on: the module is unloaded
// and loaded. Running but turned off: it is unloaded and g_portal_inited drops to 0.
INSTANTIATE_TEST_SUITE_P(States, RuleChange, ::testing::Values(
	RuleChangeCase{"RunningAndOn", 1, true, false, 0},
	RuleChangeCase{"LastRestartFoundItOff", 0, true, true, 1},
	RuleChangeCase{"TurnedOffSince", 1, false, false, 0}),
	[](const ::testing::TestParamInfo<RuleChangeCase> &p) { return std::string(p.param.name); });

struct SsidCase {
	const char *name;
	const char *offered;	/* the one mesh node's "map-ssids"; nullptr: no node */
	int auth_init;		/* "portal.auth.init" */
	Lines kept;		/* portal names left, of a b c d */
	size_t failed_deletions;
	bool rule_change;
	bool walk_failed;	/* logged that it could not look */
};
void PrintTo(const SsidCase &c, std::ostream *os) { *os << c.name; }

// Sets up four portals and a mesh node that offers some of their SSIDs, then checks which portals
// are left and whether the rules were sent again.
class SsidChange : public PortalConfig, public ::testing::WithParamInterface<SsidCase> {};

TEST_P(SsidChange, PortalsOfVanishedSsidsGoAndTheRulesFollow)
{
	const SsidCase &c = GetParam();
	set_setting("portal.auth.init", std::to_string(c.auth_init).c_str());
	set_setting("portal.en", "1");
	// A null list means that there is no node at all, which differs from a node that offers
	// nothing.
	if (c.offered)
		portaltest::add_mesh_node("node1", c.offered);
	// a: SSID a; b: SSID c; c: a VLAN named c; d: SSIDs d and e.
	db_table_t *portals = get_portal_auth_table();
	// Maps ids to names so that the surviving portals can be listed in order of creation.
	std::map<int, std::string> name_of;
	for (const char *n : {"a", "b", "c", "d"})
		name_of[portaltest::add_portal(WEB_AUTH_TYPE_PASSWORD)] = n;
	// The interface rows below use the ids 1 to 4 directly. The map is sorted, so its first key is
	// the lowest id handed out.
	ASSERT_EQ(name_of.begin()->first, 1);
	portaltest::add_interface("a", 1, 1);
	portaltest::add_interface("c", 1, 2);
	// This VLAN has the same name as portal b's SSID. It must stay when that SSID vanishes,
	// because VLANs are not among what the mesh nodes offer.
	portaltest::add_interface("c", 0, 3);
	portaltest::add_interface("d", 1, 4);
	portaltest::add_interface("e", 1, 4);
	g_portal_inited = 1;

	std::string log = logged([] { ssid_change_to_portal("portal.ssid.change", nullptr, 0); });
	Lines kept;
	for (const auto &kv : name_of) {
		// get returns null for a deleted portal, and otherwise a row that the caller has to free.
		// free accepts null, so both cases share the call below.
		db_row_t *row = portals->get(portals, kv.first);
		if (row)
			kept.push_back(kv.second);
		free(row);
	}
	EXPECT_EQ(kept, c.kept);
	EXPECT_EQ(count(log, "to ssid_change_to_portal fail, "), c.walk_failed ? 1u : 0u) << log;
	// Id 4 is portal d, the one with two SSIDs and so the one that can be asked to go twice.
	EXPECT_EQ(count(log, ") to del portal table id 4 fail, "), c.failed_deletions) << log;
	Lines msgs = module.messages();
	// The clear request opens a new set of interface rules, so its presence tells whether the rule
	// change ran.
	EXPECT_EQ(std::find(msgs.begin(), msgs.end(), "clear_interface_auth_info") != msgs.end(), c.rule_change);
}

// Each offered SSID ends with the byte 1; a last name without it is not counted, so "c" is then
// missing and portal b goes. One vanished SSID is enough to remove portal d even if its other one
// is still offered. With "portal.auth.init" at 1 the portals are kept but the rules are still sent
// again. Without a node nothing can be compared, so nothing is deleted or sent.
INSTANTIATE_TEST_SUITE_P(Offers, SsidChange, ::testing::Values(
	SsidCase{"AllOffered", "a\x01" "c\x01" "d\x01" "e\x01", 0, {"a", "b", "c", "d"}, 0, false, false},
	// d's two vanished SSIDs ask twice for its deletion; the second finds no row
	SsidCase{"SomeVanished", "a\x01" "x\x01", 0, {"a", "c"}, 1, true, false},
	SsidCase{"OneOfTwoVanished", "a\x01" "c\x01" "e\x01", 0, {"a", "b", "c"}, 0, true, false},
	SsidCase{"SsidWithoutItsEndByte", "a\x01" "c", 0, {"a", "c"}, 1, true, false},
	SsidCase{"KeptWhileTheWebServerOwnsThem", "a\x01", 1, {"a", "b", "c", "d"}, 0, true, false},
	SsidCase{"NoMeshNodeToAsk", nullptr, 0, {"a", "b", "c", "d"}, 0, false, true}),
	[](const ::testing::TestParamInfo<SsidCase> &p) { return std::string(p.param.name); });

} // namespace
