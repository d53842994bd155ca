/* The redirect servers under one guest's flood and with few descriptors. */
#include "redirect_fixture.h"

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using testsupport::Guest;

namespace {

constexpr const char *kPortalIp = "192.168.0.254";

class FloodTest : public RedirectTest {
protected:
	int id = 0;

	void SetUp() override
	{
		RedirectTest::SetUp();
		set("lan.portal_ip", kPortalIp);
		id = add_portal("Guest WiFi", 1);
		add_station("02:00:00:00:00:10", "192.168.0.10", 1, "Guest WiFi");
	}
	/* The guest's redirect number `rd`, within a second. */
	void expect_redirect(const Guest &guest, int rd)
	{
		auto start = std::chrono::steady_clock::now();
		EXPECT_EQ(ask(guest), expected_302(kPortalIp, id, rd)) << rd;
		EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << rd;
	}
	/* The page of 443 over TLS; curl's exit status. */
	int fetch_page(const Guest &guest)
	{
		return guest.run("curl -s -o /dev/null -m 5 --cacert " + root.host(kCertFile) +
				 " --connect-to portal.lan:443:" + kDevice + ":443 https://portal.lan/");
	}
};

TEST_F(FloodTest, OneGuestsFloodLeavesAnotherGuestItsRedirect)
{
	/* without a guest's cap its busy connections alone would fill the server's */
	set("https.server.conns.guest", "8");
	set("https.server.conns", "100");
	start_servers();
	Guest flooder("sta1", "192.168.0.20/24");
	Guest guest("sta2", "192.168.0.10/24", "02:00:00:00:00:10");
	auto flood = hold(flooder, 4433, 200, 120, flooder.ip());
	EXPECT_TRUE(daemon->wait_for_output("port 4433: guest 192.168.0.20 holds 8 connections, as many as one guest may",
					    5s))
		<< daemon->output();
	for (int rd = 1; rd <= 3; rd++)
		expect_redirect(guest, rd);
	EXPECT_TRUE(flood->running()) << flood->output();
}

TEST_F(FloodTest, WithFewDescriptorsTheDaemonKeepsSomeForItsOwnWork)
{
	/* 256 descriptors, 128 kept: 64 connections for each of the two servers */
	start_servers(256);
	Guest crowd("sta1", "192.168.0.20/24");
	Guest guest("sta2", "192.168.0.10/24", "02:00:00:00:00:10");
	std::string sources = more_addresses(crowd, 21, 3);
	auto on_4433 = hold(crowd, 4433, 150, 0, sources);
	auto on_443 = hold(crowd, 443, 150, 0, sources);
	EXPECT_TRUE(daemon->wait_for_output("port 4433: 64 connections, as many as it keeps", 5s)) << daemon->output();
	EXPECT_TRUE(daemon->wait_for_output("port 443: 64 connections, as many as it keeps", 5s)) << daemon->output();
	expect_redirect(guest, 1);
	// the first TLS guest has the daemon read its certificate and key
	EXPECT_EQ(fetch_page(guest), 0);
	expect_redirect(guest, 2);
	EXPECT_EQ(daemon->output().find("Too many open files"), std::string::npos) << daemon->output();
}

} // namespace
