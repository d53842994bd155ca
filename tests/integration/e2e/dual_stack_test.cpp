/*
 * A guest on both stacks, as a phone on a dual-stack LAN: the device's
 * router advertisement gives it an address by SLAAC and its stateless
 * DHCPv6 the captive-portal API; held over IPv6 as over IPv4 until the
 * login, on the internet over both after it, held on both after a kick.
 */
#include "e2e_fixture.h"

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

} // namespace
