// The portal's events with the daemon as a process: logins passed on with
// their portal's login kind, temporary passes, the kernel's offline reports,
// and the portal address announced on the LAN.
#include <unistd.h>

#include "guest.h"
#include "lan.h"
#include "portal_device.h"
#include "portal_rows.h"
#include "session_fixture.h"
#include "standin.h"

using namespace std::chrono_literals;
using kmodtest::count;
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

TEST_F(PortalEvents, LoginsArePassedOnWithTheirPortalsKindThroughTheGuestsOwnPortalOnly)
{
	int web = portaltest::add_portal(WEB_AUTH_TYPE_PASSWORD);
	int onekey = portaltest::add_portal(WEB_AUTH_TYPE_NO_PASSWORD);
	int sms = portaltest::add_portal(WEB_AUTH_TYPE_SMS);
	int email = portaltest::add_portal(WEB_AUTH_TYPE_EMAIL);
	// One station on each portal's SSID, and one on an SSID no portal guards.
	const int guarded[] = {web, onekey, sms, email, 0};
	for (int n = 0; n < 5; n++) {
		std::string ssid = "ssid" + std::to_string(n);
		if (guarded[n]) {
			ASSERT_GT(portaltest::add_interface(ssid, 1, guarded[n]), 0);
		}
		ASSERT_GT(portaltest::add_station("02:00:00:00:00:0" + std::to_string(n), "10.0.0." + std::to_string(n), 1, ssid), 0);
	}
	start_daemon();

	struct Case {
		std::string request, published;	/* "" when not passed on */
	};
	auto req = [](int station, int portal) {
		return "guest~s3cret~02:00:00:00:00:0" + std::to_string(station) + "~10.0.0." + std::to_string(station) +
		       "~room~" + std::to_string(portal);
	};
	const Case cases[] = {
		{req(0, web), "Web~" + req(0, web)},
		{req(1, onekey), "onekey~" + req(1, onekey)},
		{req(2, sms), "sms~" + req(2, sms)},
		{req(3, email), "email~" + req(3, email)},
		// another portal's id: its kind and hours are not the guest's to pick
		{req(2, onekey), ""},
		{req(1, web), ""},
		{req(0, 99), ""},		// no such portal
		{req(4, onekey), ""},		// a station no portal guards
		{req(9, onekey), ""},		// a station the device does not know
		// unreadable records go on, to be refused by the decision:
		// an empty field, so no portal id can be read and portal 0's word
		{"guest~s3cret~~10.0.0.2~room~" + std::to_string(sms), "Web~guest~s3cret~~10.0.0.2~room~" + std::to_string(sms)},
		{"a~b~c~d~e~" + std::to_string(sms) + "~more", "sms~a~b~c~d~e~" + std::to_string(sms) + "~more"},
	};
	std::vector<std::string> expected;
	for (const Case &c : cases) {
		testsupport::bus_publish_text("portal.request.auth", c.request);
		if (!c.published.empty())
			expected.push_back(c.published);
	}
	settle();
	EXPECT_THAT(published("auth.request.auth"), ElementsAreArray(expected));

	// Each refusal is one line; the unreadable request is logged, without the guest's password.
	std::string log = daemon->output();
	EXPECT_EQ(count(log, "refused: its station is guarded by portal"), 3u) << log;
	EXPECT_EQ(count(log, "refused: no portal guards its station"), 2u) << log;
	EXPECT_THAT(log, HasSubstr(": login of 10.0.0.2 through portal " + std::to_string(onekey) +
				   " refused: its station is guarded by portal " + std::to_string(sms) + "\n"));
	EXPECT_THAT(log, HasSubstr("[lychgate] ERROR portal_auth:"));
	EXPECT_THAT(log, HasSubstr(": data guest~***~~10.0.0.2~room~" + std::to_string(sms) + "\n"));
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
