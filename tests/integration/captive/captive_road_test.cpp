// The captive-portal API on the real gateway: a guest that comes by DHCP on
// a portal port, held by the nftables backend, still gets its address, the
// API's URI, the device's DNS and the API itself; it is captive until it
// logs in on the portal page, and not after, with the time its session has.
#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "../e2e/e2e_fixture.h"
#include "../portal/portal_rows.h"
#include "dhcp.h"

using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::Guest;

namespace {

class CaptiveRoad : public E2eTest {
protected:
	/* The API's answer to the guest, curl resolving through the device and trusting only its certificate. */
	std::string api(const Guest &guest, const std::string &uri)
	{
		std::string out;
		guest.run("curl -s -m 5 --cacert " + root.host("/cfg/https/server.crt") + " " + testsupport::shell_quote(uri),
			  &out);
		return out;
	}
};

TEST_F(CaptiveRoad, GuestByDhcpIsCaptiveUntilItLogsInOnThePortalPage)
{
	const int id = add_portal_of(LoginKind::onekey);
	start_daemon();
	const std::string mac = "02:00:00:00:00:33";
	/* a placeholder address until the lease replaces it */
	Guest guest(kPort, "192.168.0.250/24", mac);
	testsupport::DhcpLease lease = testsupport::dhcp_lease(guest, root.host("/var/guest.lease"));
	ASSERT_EQ(lease.captive_portal, "https://portal.lan/captive-portal/api");
	EXPECT_EQ(lease.router, testsupport::kLanAddress);
	ASSERT_GT(portaltest::add_station(mac, lease.ip, 0), 0);

	const std::string captive = "{\"captive\":true,\"user-portal-url\":\"https://portal.lan/"
				    "authManage/webpage_showpic.html?ID=" + std::to_string(id) + "\"}";
	EXPECT_EQ(api(guest, lease.captive_portal), captive);
	std::string answer = browse(guest);
	ASSERT_TRUE(at_portal(answer, id)) << answer;

	Page result = log_in(guest, LoginKind::onekey, answer);
	ASSERT_EQ(result.result_class(), "ok") << result.body;
	std::string body = api(guest, lease.captive_portal);
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> j(cJSON_Parse(body.c_str()), cJSON_Delete);
	ASSERT_TRUE(j) << body;
	EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(j.get(), "captive"))) << body;
	const cJSON *left = cJSON_GetObjectItemCaseSensitive(j.get(), "seconds-remaining");
	ASSERT_TRUE(cJSON_IsNumber(left)) << body;
	EXPECT_LE(left->valuedouble, 3600);
	EXPECT_GE(left->valuedouble, 3600 - 5);
	EXPECT_TRUE(on_internet(browse(guest)));
}

} // namespace
