/*
 * A wireless portal names an SSID, which is no interface: the module guards
 * the interfaces the Wi-Fi manager records as carrying it, and refuses, with
 * its reason in lychgate's log and in `lgctl module`, an SSID that nothing
 * carries, while it guards the rest of the same message and, once an
 * interface carries the SSID, that one too.
 */
#include "e2e_fixture.h"

#include "../portal/portal_rows.h"
#include "tables/portal_auth.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr const char *kSsid = "Hotel Guest WiFi";

class SsidGuard : public E2eTest {
protected:
	int portal = 0;

	void SetUp() override
	{
		E2eTest::SetUp();
		portal = add_portal_of(LoginKind::onekey);	/* VLAN 10 */
		portaltest::add_interface(kSsid, 1, portal);
	}

	/* A wireless guest of the SSID on interface `port`. */
	std::unique_ptr<testsupport::Guest> station(const std::string &port, const std::string &ip, const std::string &mac)
	{
		EXPECT_GT(portaltest::add_station(mac, ip, 1, kSsid), 0);
		return std::make_unique<testsupport::Guest>(port, ip + "/24", mac);
	}

	static std::string lgctl_module()
	{
		std::string out;
		testsupport::run_cmd(testsupport::bin_dir() + "/lgctl module 2>&1", &out);
		return out;
	}
};

TEST_F(SsidGuard, EveryInterfaceThatCarriesTheSsidIsGuarded)
{
	set("wifi.ifnames", "ath0 ath10 ath1");
	set("wifi.ath0.ssid", kSsid);
	set("wifi.ath10.ssid", kSsid);	/* the other radio */
	set("wifi.ath1.ssid", "Staff");
	start_daemon();
	ASSERT_TRUE(eventually([] { return backend_state().find(kSsid) != std::string::npos; })) << backend_state();

	int n = 20;
	for (const std::string port : {"ath0", "ath10"}) {
		n++;
		auto guest = station(port, "192.168.0." + std::to_string(n), "02:00:00:00:00:" + std::to_string(n));
		EXPECT_TRUE(at_portal(browse(*guest), portal)) << port << ": " << browse(*guest);
		EXPECT_FALSE(pings(*guest)) << port;
	}
	auto staff = station("ath1", "192.168.0.12", "02:00:00:00:00:12");
	EXPECT_TRUE(on_internet(browse(*staff)));
	EXPECT_THAT(lgctl_module(), ::testing::ContainsRegex("\nRefused +\\[\\]\n"));
}

TEST_F(SsidGuard, AnSsidNothingCarriesIsRefusedAndShownWhileTheRestIsGuarded)
{
	start_daemon();
	const std::string reason = std::string("\\\"") + kSsid + "\\\" is no interface name";
	EXPECT_TRUE(eventually([&] { return lgctl_module().find(reason) != std::string::npos; })) << lgctl_module();
	// the module holds the refusal before the daemon has read its answer and logged it
	const std::string logged = std::string("the module refused: \"") + kSsid + "\" is no interface name";
	EXPECT_TRUE(eventually([&] { return daemon->output().find(logged) != std::string::npos; })) << daemon->output();
	EXPECT_THAT(daemon->output(), ::testing::HasSubstr("km_portal_add_interface_auth_info failed!"));
	// VLAN 10 came in the same message, and is guarded
	auto guest = join("192.168.0.10", "02:00:00:00:00:10");
	EXPECT_TRUE(at_portal(browse(*guest), portal)) << browse(*guest);
	EXPECT_FALSE(pings(*guest));

	// the SSID is held on to: once the Wi-Fi manager brings up an interface carrying it, that is guarded
	auto wireless = station("ath0", "192.168.0.11", "02:00:00:00:00:11");
	EXPECT_TRUE(on_internet(browse(*wireless)));
	set("wifi.ifnames", "ath0");
	set("wifi.ath0.ssid", kSsid);
	EXPECT_TRUE(eventually([&] { return at_portal(browse(*wireless), portal); }, 10s)) << browse(*wireless);
	EXPECT_FALSE(pings(*wireless));
}

} // namespace
