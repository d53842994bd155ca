// The portal side of the daemon as a process: the module stand-in unloaded,
// loaded and configured as the portal goes off, on and restarts, the alias
// on the LAN bridge, the DNS names a guest gets from the device's dnsmasq,
// and the kernel's offline reports after a restart.
#include <algorithm>
#include <regex>
#include <sstream>

#include "guest.h"
#include "lan.h"
#include "portal_device.h"
#include "portal_rows.h"
#include "session_fixture.h"
#include "tables/white.h"

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testsupport::eventually;

namespace {

class PortalDaemon : public SessionTest {
protected:
	std::unique_ptr<testsupport::Dnsmasq> dns;
	std::string firmware_module;

	void SetUp() override
	{
		SessionTest::SetUp();
		testsupport::ensure_bridge();
		dns = std::make_unique<testsupport::Dnsmasq>(root);
		firmware_module = root.host("/lib/modules/portal.ko");
		set("debug.portal", "3");
		set("lan.portal_ip", "192.168.0.2");
	}

	/* Every line of the stand-in's log: requests, loads and unloads. */
	static std::vector<std::string> module_log()
	{
		std::string out;
		testsupport::run_cmd(testsupport::bin_dir() + "/portalctl messages", &out);
		std::vector<std::string> lines;
		std::istringstream in(out);
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		return lines;
	}

	/* The lines after the first `from`, once the last of them is `last`. */
	static std::vector<std::string> module_log_until(size_t from, const std::string &last)
	{
		std::vector<std::string> lines;
		eventually([&] {
			lines = module_log();
			lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(from, lines.size())));
			return !lines.empty() && lines.back() == last;
		});
		return lines;
	}

	void restart()
	{
		testsupport::bus_publish_text("portal.restart", "");
	}
};

TEST_F(PortalDaemon, OffOnRestartAndOffAgain)
{
	set("portal.en", "0");
	int portal = portaltest::add_portal(WEB_AUTH_TYPE_NO_PASSWORD);
	portaltest::add_interface("guest-ssid", 1, portal);
	portaltest::add_station("02:00:00:00:00:07", "10.0.0.7", 1, "guest-ssid");
	int page = portaltest::add_page("page", "http://pics.example/1");
	root.write_file("/cfg/webpush/webAuthPic" + std::to_string(page) + "1.jpg", "JPEG");
	add_white(1, AUTH_WHITE_IP, "10.1.1.1");

	// Off at start: switched off, unloaded, no alias.
	start_daemon();
	const std::vector<std::string> switched_off = {"disable", "accesspoint_auth_disable", "-- unload",
						       "clear_auth_user -> refused: module not loaded"};
	std::vector<std::string> log = module_log();
	auto off = std::find(log.begin(), log.end(), "disable");
	ASSERT_GE(log.end() - off, 4);
	EXPECT_THAT(std::vector<std::string>(off, off + 4), ElementsAreArray(switched_off));
	EXPECT_THAT(testsupport::ipv4_addresses("br0"), Not(HasSubstr("br0:pt")));

	// On: loaded from the firmware's file and configured, in order.
	set("portal.en", "1");
	size_t from = module_log().size();
	restart();
	const std::string interfaces =
		"add_interface_auth_info {\"InterfaceAuthInfo\":[{\"RedirectPort\":4433,\"Interface\":\"guest-ssid\","
		"\"Ip\":\"192.168.0.2\",\"Url\":\"authManage/webpage_showpic.html?ID=" + std::to_string(portal) + "\"}]}";
	const std::vector<std::string> configured = {
		"clear_white_list {\"Type\":[\"Url\"],\"Url\":[]}",
		"add_white_list {\"Type\":[\"Url\"],\"Url\":[\"http://pics.example/1\"]}",
		"enable",
		"accesspoint_auth_enable",
		"clear_white_list {\"Type\":[\"Ip\"],\"Ip\":[]}",
		"add_white_list {\"Type\":[\"Ip\"],\"Ip\":[\"10.1.1.1\"]}",
		"clear_white_list {\"Type\":[\"Mac\"],\"Mac\":[]}",
		"clear_interface_auth_info",
		interfaces,
		"clear_auth_user",
	};
	std::vector<std::string> expected = {"-- load " + firmware_module};
	expected.insert(expected.end(), configured.begin(), configured.end());
	EXPECT_THAT(module_log_until(from, "clear_auth_user"), ElementsAreArray(expected));
	EXPECT_THAT(testsupport::ipv4_addresses("br0"), HasSubstr("192.168.0.2/24 br0:pt"));
	testsupport::Guest guest("sta1", "192.168.0.50/24");
	EXPECT_EQ(testsupport::Dnsmasq::lookup("portal.lan", testsupport::kLanAddress, &guest), "192.168.0.2\n");
	EXPECT_EQ(testsupport::Dnsmasq::lookup("login.portal.lan"), "192.168.0.2\n");

	// A restart with a new address: unloaded first, the new address everywhere.
	set("lan.portal_ip", "192.168.0.3");
	from = module_log().size();
	restart();
	expected = {"-- unload", "-- load " + firmware_module};
	expected.insert(expected.end(), configured.begin(), configured.end());
	expected[expected.size() - 2] = std::regex_replace(interfaces, std::regex("192\\.168\\.0\\.2"), "192.168.0.3");
	EXPECT_THAT(module_log_until(from, "clear_auth_user"), ElementsAreArray(expected));
	EXPECT_EQ(testsupport::Dnsmasq::lookup("portal.lan", testsupport::kLanAddress, &guest), "192.168.0.3\n");
	EXPECT_THAT(testsupport::ipv4_addresses("br0"), HasSubstr("192.168.0.3/24 br0:pt"));

	// The listener reopened its channel: an age-out still ends the session.
	ASSERT_TRUE(portaltest::listener_attached()) << daemon->output();
	testsupport::bus_publish_text("portal.request.auth",
				      "guest~x~02:00:00:00:00:07~10.0.0.7~room~" + std::to_string(portal));
	ASSERT_TRUE(eventually([&] { return kernel_users() == std::vector<std::string>{"10.0.0.7"}; }));
	EXPECT_THAT(published("auth.request.auth"),
		    ElementsAre("onekey~guest~x~02:00:00:00:00:07~10.0.0.7~room~" + std::to_string(portal)));
	ASSERT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/portalctl age 10.0.0.7 >/dev/null"), 0);
	ASSERT_TRUE(bus->wait_for("auth.user.offline"));
	EXPECT_THAT(published("portal.user.kick.ip"), ElementsAre("10.0.0.7"));
	EXPECT_THAT(published("auth.user.offline"), ElementsAre("portal~XXX~XXX~10.0.0.7"));
	ASSERT_TRUE(eventually([&] { return online_count() == 0; }));

	// Off again: switched off before it is unloaded, and the alias goes.
	set("portal.en", "0");
	from = module_log().size();
	restart();
	EXPECT_THAT(module_log_until(from, switched_off.back()), ElementsAreArray(switched_off));
	EXPECT_THAT(testsupport::ipv4_addresses("br0"), Not(HasSubstr("br0:pt")));

	// Off once more: nothing loaded to switch off or unload, no alias to take
	// down, no user to clear; none of it is an error.
	from = module_log().size();
	size_t said = daemon->output().size();
	restart();
	EXPECT_THAT(module_log_until(from, switched_off.back()), ElementsAre(switched_off.back()));
	std::string lines = daemon->output().substr(said);
	for (const char *bad : {"ERROR", "SIOCSIFFLAGS", "not loaded"})
		EXPECT_EQ(lines.find(bad), std::string::npos) << bad << " in\n" << lines;
}

TEST_F(PortalDaemon, DnsNamesFollowTheSettingsAcrossDaemonRestartsAndGoWithThePortal)
{
	portaltest::add_portal(WEB_AUTH_TYPE_NO_PASSWORD);
	set("portal.host.name1", "old.lan");
	start_daemon();
	// dnsmasq reads the names again on a signal, in its own time.
	auto resolves = [](const char *name) {
		return eventually([&] { return testsupport::Dnsmasq::lookup(name) == "192.168.0.2\n"; });
	};
	auto gone = [](const char *name) {
		return eventually([&] { return testsupport::Dnsmasq::lookup(name).empty(); });
	};
	EXPECT_TRUE(resolves("old.lan"));
	EXPECT_TRUE(resolves("login.portal.lan"));

	set("portal.host.name1", "new.lan");
	restart();
	EXPECT_TRUE(resolves("new.lan"));
	EXPECT_TRUE(gone("old.lan"));
	EXPECT_TRUE(resolves("login.portal.lan"));

	// A name given by a daemon that has since gone is taken out by the next one.
	daemon.reset();
	set("portal.host.name1", "newer.lan");
	start_daemon();
	EXPECT_TRUE(resolves("newer.lan"));
	EXPECT_TRUE(gone("new.lan"));

	set("portal.en", "0");
	restart();
	EXPECT_TRUE(gone("newer.lan"));
	EXPECT_TRUE(gone("login.portal.lan"));
	EXPECT_EQ(root.read_file("/var/dnsmasq/portal.hosts"), "");
}

} // namespace
