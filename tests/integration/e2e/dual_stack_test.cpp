/*
 * A guest on both stacks, as a phone on a dual-stack LAN: the device's
 * router advertisement gives it an address by SLAAC and its stateless
 * DHCPv6 the captive-portal API; held over IPv6 as over IPv4 until the
 * login, on the internet over both after it, held on both after a kick.
 */
#include "e2e_fixture.h"

#include <cjson/cJSON.h>

#include <memory>
#include <utility>

#include "../portal/portal_rows.h"

#include "dhcp.h"
#include "lan.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Guest;
using testsupport::eventually;

class DualStack : public E2eTest {
protected:
	void SetUp() override
	{
		E2eTest::SetUp();
		if (HasFatalFailure())
			return;
		announce_ipv6();
	}

	/* What `curl -6` gets of the internet host's page by name, "" when nothing. */
	static std::string browse6(const Guest &g, const std::string &from = "")
	{
		std::string out;
		g.run("curl -6 -s -m 3 " + (from.empty() ? "" : "--interface " + from + " ") + "http://internet.test/", &out);
		return out;
	}

	static bool pings6(const Guest &g)
	{
		return g.run(std::string("ping -6 -c1 -W1 ") + testsupport::kInternetAddress6 + " >/dev/null 2>&1") == 0;
	}

	/* What `curl -6 -i` gets of the internet host's page: status line, headers, body ("" when nothing). */
	static std::string browse6_head(const Guest &g, const std::string &from = "")
	{
		std::string out;
		g.run("curl -6 -s -i -m 3 " + (from.empty() ? "" : "--interface " + from + " ") + "http://internet.test/",
		      &out);
		return out;
	}

	/* The captive-portal API's answer over IPv4 or IPv6, trusting only the device's certificate. */
	std::string api(const Guest &g, bool ipv6) const
	{
		std::string out;
		g.run(std::string("curl -s -m 5 --cacert ") + root.host("/cfg/https/server.crt") + " --resolve portal.lan:443:" +
			      (ipv6 ? std::string("[") + testsupport::kLanAddress6 + "]" : testsupport::kLanAddress) +
			      (ipv6 ? " -6" : " -4") + " https://portal.lan/captive-portal/api",
		      &out);
		return out;
	}

	/* The Location of a 302 up to its redirect counter, which each 302 moves on. */
	static std::string portal_target(const std::string &answer)
	{
		std::string where = location(answer);
		return where.substr(0, where.find("&rd="));
	}

	/* The URI the device's DHCP server gives as option 114; "" before lychgate wrote it. */
	std::string option_114() const
	{
		const std::string opts = root.read_file("/var/dnsmasq/portal.opts");
		size_t at = opts.find("114,\"");
		return at == std::string::npos ? "" : opts.substr(at + 5, opts.find('"', at + 5) - at - 5);
	}
};

TEST_F(DualStack, HeldOnBothStacksThroughOnBothThenHeldOnBothAgain)
{
	int id = add_portal_of(LoginKind::onekey);
	start_daemon();
	auto guest = join("192.168.0.10", "02:00:00:00:00:10");

	// the address SLAAC gave, and the announcement as a real client reads it
	const std::string v6 = guest->ipv6_addresses();
	ASSERT_EQ(v6.rfind("2001:db8:10:", 0), 0u) << v6;
	const std::string addr = v6.substr(0, v6.find('\n'));
	std::string ra;
	guest->run("rdisc6 -1 -r 5 -w 1000 eth0 2>&1", &ra);
	EXPECT_NE(ra.find(std::string("Prefix                   : ") + testsupport::kLanPrefix6), std::string::npos) << ra;
	EXPECT_NE(ra.find("Stateful other conf.      :          Yes"), std::string::npos) << ra;

	// DHCPv6 gives the captive-portal API as DHCP does
	ASSERT_TRUE(eventually([&] { return !option_114().empty(); })) << daemon->output();
	testsupport::Dhcp6Info info = testsupport::dhcp6_info(*guest, root.host("/var/guest.dhcp6"));
	EXPECT_EQ(info.dns, testsupport::kLanAddress6);
	EXPECT_EQ(info.captive_portal, option_114());

	// held: nothing of the internet over IPv6, and the 302 over IPv4
	EXPECT_EQ(browse6(*guest).find(testsupport::kInternetPage), std::string::npos);
	EXPECT_FALSE(pings6(*guest));
	EXPECT_EQ(internet->web_log().find(addr), std::string::npos) << internet->web_log();
	std::string answer = browse(*guest);
	ASSERT_TRUE(at_portal(answer, id)) << answer;

	Page result = log_in(*guest, LoginKind::onekey, answer);
	ASSERT_EQ(result.result_class(), "ok") << result.body;
	// through on both stacks, IPv6 routed without translation
	EXPECT_TRUE(eventually([&] { return browse6(*guest).find(testsupport::kInternetPage) != std::string::npos; }, 5s))
		<< browse6(*guest);
	EXPECT_NE(internet->web_log().find(addr), std::string::npos) << internet->web_log();
	EXPECT_TRUE(pings6(*guest));
	EXPECT_TRUE(on_internet(browse(*guest)));
	// and from an address it takes later, as a privacy address: its first
	// connection waits for the device to learn it, and does not fail
	ASSERT_EQ(guest->run("ip -6 addr add 2001:db8:10::7e:1/64 dev eth0 nodad"), 0);
	EXPECT_NE(browse6(*guest, "2001:db8:10::7e:1").find(testsupport::kInternetPage), std::string::npos);

	std::string out;
	ASSERT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/lgctl kick ip 192.168.0.10 2>&1", &out), 0) << out;
	EXPECT_TRUE(eventually([&] { return at_portal(browse(*guest), id); }, 10s)) << browse(*guest);
	for (const std::string &from : {addr, std::string("2001:db8:10::7e:1")})
		EXPECT_EQ(browse6(*guest, from).find(testsupport::kInternetPage), std::string::npos) << from;
	EXPECT_FALSE(pings6(*guest));
}

/* "captive" and "seconds-remaining" (-1 when none) of an API answer; "captive" -1 when unreadable. */
std::pair<int, long long> captive_of(const std::string &body)
{
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> j(cJSON_Parse(body.c_str()), cJSON_Delete);
	const cJSON *captive = cJSON_GetObjectItemCaseSensitive(j.get(), "captive");
	const cJSON *left = cJSON_GetObjectItemCaseSensitive(j.get(), "seconds-remaining");
	return {cJSON_IsBool(captive) ? cJSON_IsTrue(captive) : -1,
		cJSON_IsNumber(left) ? static_cast<long long>(left->valuedouble) : -1};
}

/*
 * A client that tries IPv6 first, as Android validates: its HTTP over IPv6
 * meets the same 302 as over IPv4 and it logs in by it; the API tells it
 * the same on both stacks, before the login, after it and after a kick.
 */
TEST_F(DualStack, AnIPv6FirstClientIsSentToItsPortalAndTheApiAnswersAlikeOnBothStacks)
{
	int id = add_portal_of(LoginKind::onekey);
	start_daemon();
	auto guest = join("192.168.0.11", "02:00:00:00:00:11");
	ASSERT_EQ(guest->ipv6_addresses().rfind("2001:db8:10:", 0), 0u);

	std::string answer6 = browse6_head(*guest);
	ASSERT_TRUE(at_portal(answer6, id)) << answer6;
	std::string answer4 = browse(*guest);
	ASSERT_TRUE(at_portal(answer4, id)) << answer4;
	EXPECT_EQ(portal_target(answer6), portal_target(answer4));
	EXPECT_EQ(location(answer6).rfind(std::string("http://") + kPortalIp + "/", 0), 0u) << answer6;

	const std::string captive = "{\"captive\":true,\"user-portal-url\":\"https://portal.lan/"
				    "authManage/webpage_showpic.html?ID=" + std::to_string(id) + "\"}";
	EXPECT_EQ(api(*guest, true), captive);
	EXPECT_EQ(api(*guest, false), captive);

	Page result = log_in(*guest, LoginKind::onekey, answer6);
	ASSERT_EQ(result.result_class(), "ok") << result.body;
	for (bool ipv6 : {true, false}) {
		SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
		std::pair<int, long long> after = captive_of(api(*guest, ipv6));
		EXPECT_EQ(after.first, 0);
		EXPECT_LE(after.second, 3600);
		EXPECT_GE(after.second, 3600 - 10);
	}
	EXPECT_TRUE(eventually([&] { return browse6(*guest).find(testsupport::kInternetPage) != std::string::npos; }, 5s));
	EXPECT_TRUE(on_internet(browse(*guest)));

	std::string out;
	ASSERT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/lgctl kick ip 192.168.0.11 2>&1", &out), 0) << out;
	EXPECT_TRUE(eventually([&] { return at_portal(browse6_head(*guest), id); }, 10s)) << browse6_head(*guest);
	EXPECT_TRUE(at_portal(browse(*guest), id));
	EXPECT_EQ(api(*guest, true), captive);
	EXPECT_EQ(api(*guest, false), captive);
}

/*
 * A guest the mesh does not know gets no portal over IPv6, as over IPv4;
 * nor does one that takes a known guest's IPv6 address as its source.
 */
TEST_F(DualStack, AnIPv6SourceOfNoKnownStationGetsNoPortal)
{
	int id = add_portal_of(LoginKind::onekey);
	portaltest::add_interface("guest", 1, id);	/* the known guest comes in by Wi-Fi */
	start_daemon();
	auto known = join("192.168.0.12", "02:00:00:00:00:12", "guest");
	const std::string v6 = known->ipv6_addresses();
	const std::string known_addr = v6.substr(0, v6.find('\n'));
	ASSERT_TRUE(at_portal(browse6_head(*known), id));

	Guest stranger(kPort, "192.168.0.77/24", "02:00:00:00:00:77");
	ASSERT_EQ(stranger.ipv6_addresses().rfind("2001:db8:10:", 0), 0u);
	EXPECT_EQ(browse6_head(stranger).find("302"), std::string::npos) << browse6_head(stranger);
	EXPECT_EQ(browse(stranger).find("302"), std::string::npos);
	EXPECT_EQ(api(stranger, true), "{\"captive\":true}");
	EXPECT_EQ(api(stranger, false), "{\"captive\":true}");

	ASSERT_EQ(stranger.run("ip -6 addr add " + known_addr + "/64 dev eth0 nodad"), 0);
	EXPECT_EQ(browse6_head(stranger, known_addr).find("302"), std::string::npos) << browse6_head(stranger, known_addr);
	EXPECT_TRUE(at_portal(browse(*known), id));
}

/*
 * A guest may take any number of IPv6 addresses: its connections count
 * under its MAC, so a new address gives it no more than its cap. At the
 * cap (2 here) its next connections close its own oldest silent ones.
 */
TEST_F(DualStack, AGuestsConnectionsFromManyIPv6AddressesShareItsCap)
{
	set("https.server.conns.guest", "2");
	add_portal_of(LoginKind::onekey);
	start_daemon();
	auto guest = join("192.168.0.13", "02:00:00:00:00:13");
	const std::string v6 = guest->ipv6_addresses();
	const std::string first = v6.substr(0, v6.find('\n')), second = "2001:db8:10::7e:2";
	ASSERT_EQ(guest->run("ip -6 addr add " + second + "/64 dev eth0 nodad"), 0);
	ASSERT_TRUE(testsupport::wait_port_open(4433, 10s));
	const std::string script =
		"import socket, time\n"
		"def conn(src):\n"
		"    s = socket.socket(socket.AF_INET6)\n"
		"    s.bind((src, 0))\n"
		"    s.settimeout(3)\n"
		"    s.connect(('" + std::string(testsupport::kLanAddress6) + "', 4433))\n"
		"    return s\n"
		"old = [conn('" + first + "') for _ in range(2)]\n"
		"time.sleep(0.5)\n"
		"new = [conn('" + second + "') for _ in range(2)]\n"
		"closed = 0\n"
		"for s in old:\n"
		"    s.settimeout(2)\n"
		"    try:\n"
		"        closed += s.recv(1) == b''\n"
		"    except ConnectionResetError:\n"
		"        closed += 1\n"
		"    except socket.timeout:\n"
		"        pass\n"
		"print('closed', closed)\n";
	std::string out;
	guest->run("python3 -c " + testsupport::shell_quote(script) + " 2>&1", &out);
	EXPECT_NE(out.find("closed 2"), std::string::npos) << out;
}

} // namespace
