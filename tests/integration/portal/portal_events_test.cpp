// The portal's events with the daemon as a process: logins passed on with
// their portal's login kind, temporary passes, the kernel's offline reports,
// and the portal address announced on the LAN.
#include <unistd.h>

#include "guest.h"
#include "lan.h"
#include "portal_device.h"
#include "portal_rows.h"
#include "session_fixture.h"

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testsupport::eventually;
using testsupport::run_cmd;

namespace {

class PortalEvents : public SessionTest {
protected:
	void SetUp() override
	{
		SessionTest::SetUp();
		set("debug.portal", "3");
		set("lan.portal_ip", "192.168.0.2");
	}
};

TEST_F(PortalEvents, LoginsArePassedOnWithTheirPortalsKind)
{
	int web = portaltest::add_portal(WEB_AUTH_TYPE_PASSWORD);
	int onekey = portaltest::add_portal(WEB_AUTH_TYPE_NO_PASSWORD);
	int sms = portaltest::add_portal(WEB_AUTH_TYPE_SMS);
	int email = portaltest::add_portal(WEB_AUTH_TYPE_EMAIL);
	start_daemon();

	struct Case {
		std::string request, published;
	};
	auto req = [](int portal) { return "guest~s3cret~02:00:00:00:00:07~10.0.0.7~room~" + std::to_string(portal); };
	const Case cases[] = {
		{req(web), "Web~" + req(web)},
		{req(onekey), "onekey~" + req(onekey)},
		{req(sms), "sms~" + req(sms)},
		{req(email), "email~" + req(email)},
		{req(99), "Web~" + req(99)},	// no such portal
		// an empty field: no portal id can be read, so portal 0's word
		{"guest~s3cret~~10.0.0.7~room~" + std::to_string(sms), "Web~guest~s3cret~~10.0.0.7~room~" + std::to_string(sms)},
		{"a~b~c~d~e~" + std::to_string(sms) + "~more", "sms~a~b~c~d~e~" + std::to_string(sms) + "~more"},
	};
	std::vector<std::string> expected;
	for (const Case &c : cases) {
		testsupport::bus_publish_text("portal.request.auth", c.request);
		expected.push_back(c.published);
	}
	ASSERT_TRUE(bus->wait_for("auth.request.auth", expected.size()));
	EXPECT_THAT(published("auth.request.auth"), ElementsAreArray(expected));

	// The unreadable request is logged, without the guest's password.
	settle();
	std::string log = daemon->output();
	EXPECT_THAT(log, HasSubstr("[lychgate] ERROR portal_auth:"));
	EXPECT_THAT(log, HasSubstr(": data guest~***~~10.0.0.7~room~" + std::to_string(sms) + "\n"));
	EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

TEST_F(PortalEvents, OfflineReportsAndTemporaryPasses)
{
	start_daemon();
	ASSERT_TRUE(portaltest::listener_attached()) << daemon->output();

	// An offline report becomes the offline request of the kernel's client.
	ASSERT_EQ(run_cmd(testsupport::bin_dir() + "/portalctl event '{\"Ip\":\"10.0.0.5\"}' >/dev/null"), 0);
	ASSERT_TRUE(bus->wait_for("auth.user.offline"));
	EXPECT_THAT(published("portal.user.kick.ip"), ElementsAre("10.0.0.5"));
	EXPECT_THAT(published("auth.user.offline"), ElementsAre("portal~XXX~XXX~10.0.0.5"));
	EXPECT_TRUE(daemon->wait_for_output("[portal] DEBUG del_online_by_kernel:", 5s));
	EXPECT_THAT(daemon->output(), HasSubstr(": kernel offline ip: 10.0.0.5\n"));

	// A temporary pass reaches the kernel alone: no session is recorded.
	testsupport::bus_publish_text("portal.temp.pass.ip", "10.0.0.8");
	settle();
	auto adds = kernel_requests("add_auth_user");
	ASSERT_EQ(adds.size(), 1u);
	EXPECT_EQ(adds[0].message, "{\"Ip\":\"10.0.0.8\",\"Temp\":true}");
	EXPECT_EQ(online_count(), 0);
}

/* A guest on the LAN bridge that takes the ARP announcements it hears into its neighbour table. */
class ListeningGuest : public testsupport::Guest {
public:
	ListeningGuest() : Guest("sta1", "192.168.0.50/24") {}

	bool listen() const { return run("sysctl -qw net.ipv4.conf.eth0.arp_accept=1") == 0; }

	/* Whether the guest has learnt the link address of `ip`. */
	bool knows(const std::string &ip) const
	{
		std::string out;
		run("ip neigh show " + ip, &out);
		return out.find("lladdr") != std::string::npos;
	}
};

struct ArpCase {
	const char *name;
	const char *role, *mode;	/* "mesh.role", "mesh.mode" */
	bool portal_on;			/* the alias carries the address only then */
	bool announced;
};
void PrintTo(const ArpCase &c, std::ostream *os) { *os << c.name; }

class Announcement : public PortalEvents, public ::testing::WithParamInterface<ArpCase> {};

TEST_P(Announcement, OnlyTheMeshRouterWithTheAliasUpAnnouncesIt)
{
	const ArpCase &c = GetParam();
	testsupport::ensure_bridge();
	ListeningGuest guest;
	ASSERT_TRUE(guest.listen());
	set("mesh.role", c.role);
	set("mesh.mode", c.mode);
	set("portal.en", c.portal_on ? "1" : "0");
	set("test.clock.scale", "10");	// an announcement every 0.15 s
	start_daemon();

	if (c.announced) {
		EXPECT_TRUE(eventually([&] { return guest.knows("192.168.0.2"); }, 5s));
	} else {
		usleep(1500 * 1000);	// some ten announcement periods
		EXPECT_FALSE(guest.knows("192.168.0.2"));
	}
}

INSTANTIATE_TEST_SUITE_P(Mesh, Announcement, ::testing::Values(
	ArpCase{"RouterOfTheMesh", "0", "0", true, true},
	ArpCase{"MeshAccessPoint", "1", "0", true, false},
	ArpCase{"RouterInApMode", "0", "1", true, false},
	ArpCase{"AliasDown", "0", "0", false, false}),
	[](const ::testing::TestParamInfo<ArpCase> &p) { return std::string(p.param.name); });

} // namespace
