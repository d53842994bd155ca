// A guest that comes by DHCP learns the captive-portal API from option 114
// and asks it over TLS, trusting only the device's certificate, before and
// after its login.
#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "../redirect/redirect_fixture.h"
#include "dhcp.h"

using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::Guest;

namespace {

using json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

class CaptiveDhcp : public RedirectTest {
protected:
	/* What curl in `guest` gets for `uri`, its host name taken to `address`; the body, "" on failure. */
	std::string api(const Guest &guest, const std::string &uri, const std::string &address, std::string *head = nullptr)
	{
		std::string host = uri.substr(8, uri.find('/', 8) - 8);
		std::string out;
		// Pinning the name with --resolve takes DNS out of the request but keeps the host name in
		// the URI, so the certificate is still checked against it. The -i puts the headers in
		// front of the body for the split below.
		if (guest.run("curl -s -i -m 5 --cacert " + root.host(kCertFile) + " --resolve " + host + ":443:" + address +
				      " " + testsupport::shell_quote(uri),
			      &out) != 0)
			return "";
		// Without a blank line the position is npos: the head then takes the whole output and the
		// body is empty.
		size_t end = out.find("\r\n\r\n");
		if (head)
			*head = out.substr(0, end);
		return end == std::string::npos ? "" : out.substr(end + 4);
	}

	/* The subject alternative names of the 443 certificate, as openssl prints them. */
	std::string certificate_names()
	{
		std::string out;
		testsupport::run_cmd("openssl x509 -noout -ext subjectAltName -in " + root.host(kCertFile), &out);
		return out;
	}

	/* The guest's "seconds-remaining"; -1 when there is none. */
	long long seconds_remaining(const std::string &body)
	{
		// The item points into the tree that j owns, so its value is read before j is destroyed. A
		// body that does not parse gives a null tree, and the lookup and the number check carry
		// that through to -1.
		json j(cJSON_Parse(body.c_str()), cJSON_Delete);
		const cJSON *s = cJSON_GetObjectItemCaseSensitive(j.get(), "seconds-remaining");
		return cJSON_IsNumber(s) ? static_cast<long long>(s->valuedouble) : -1;
	}
};

TEST_F(CaptiveDhcp, GuestLearnsTheApiByDhcpAndItAnswersBeforeAndAfterTheLogin)
{
	set("lan.portal_ip", "192.168.244.244");
	testsupport::Dnsmasq dns(root);
	const int id = add_portal("guest", 1);
	start_servers();
	const std::string uri = "https://portal.lan/captive-portal/api";
	ASSERT_TRUE(eventually([&] {
		return root.exists("/var/dnsmasq/portal.opts") && root.read_file("/var/dnsmasq/portal.opts") == "114,\"" + uri + "\"\noption6:103,\"" + uri + "\"\n";
	})) << daemon->output();

	/* a placeholder address until the lease replaces it */
	Guest guest("guest", "192.168.0.250/24");
	std::string host_resolver;
	testsupport::run_cmd("cat /etc/resolv.conf 2>/dev/null", &host_resolver);
	testsupport::DhcpLease lease = testsupport::dhcp_lease(guest, root.host("/var/guest.lease"));
	std::string resolver_after;
	testsupport::run_cmd("cat /etc/resolv.conf 2>/dev/null", &resolver_after);
	EXPECT_EQ(resolver_after, host_resolver) << "the host's resolver is none of the guest's business";
	EXPECT_EQ(lease.ip.rfind("192.168.0.1", 0), 0u) << lease.ip;
	EXPECT_EQ(lease.ip.size(), std::string("192.168.0.1xx").size()) << lease.ip;
	EXPECT_EQ(lease.prefix, 24);
	EXPECT_EQ(lease.router, kDevice);
	EXPECT_EQ(lease.dns, kDevice);
	EXPECT_EQ(lease.seconds, 3600);
	EXPECT_EQ(lease.captive_portal, uri);
	std::string addrs;
	guest.run("ip -4 -o addr show dev eth0; ip route show default", &addrs);
	EXPECT_NE(addrs.find("inet " + lease.ip + "/24 "), std::string::npos) << addrs;
	EXPECT_EQ(addrs.find("192.168.0.250"), std::string::npos) << addrs;
	EXPECT_NE(addrs.find("default via 192.168.0.1 dev eth0"), std::string::npos) << addrs;

	add_station(guest.mac(), lease.ip, 1, "guest");
	const std::string portal_ip = "192.168.244.244";
	EXPECT_NE(certificate_names().find("DNS:portal.lan, DNS:login.portal.lan, IP Address:" + portal_ip),
		  std::string::npos)
		<< certificate_names();
	ASSERT_EQ(testsupport::Dnsmasq::lookup("portal.lan", lease.dns, &guest), portal_ip + "\n");

	std::string head;
	const std::string captive = "{\"captive\":true,\"user-portal-url\":\"https://portal.lan/"
				    "authManage/webpage_showpic.html?ID=" + std::to_string(id) + "\"}";
	EXPECT_EQ(api(guest, uri, portal_ip, &head), captive);
	EXPECT_NE(head.find("\r\nContent-Type: application/captive+json\r\n"), std::string::npos) << head;
	EXPECT_NE(head.find("\r\nCache-Control: private\r\n"), std::string::npos) << head;

	testsupport::bus_publish_text("auth.request.auth", "onekey~-~-~" + guest.mac() + "~" + lease.ip + "~tag~" +
								   std::to_string(id));
	std::string body;
	ASSERT_TRUE(eventually([&] { return (body = api(guest, uri, portal_ip)).find("\"captive\":false") != std::string::npos; }))
		<< body << daemon->output();
	EXPECT_EQ(body.find("\"user-portal-url\":\"https://portal.lan/authManage/webpage_showpic.html?ID=" +
			    std::to_string(id) + "\""), std::string("{\"captive\":false,").size()) << body;
	EXPECT_NE(body.find("\"can-extend-session\":false"), std::string::npos) << body;
	long long left = seconds_remaining(body);
	EXPECT_LE(left, 24 * 3600);
	EXPECT_GE(left, 24 * 3600 - 3);
	/* ten minutes of device time later */
	set("test.clock.offset", "600");
	left = seconds_remaining(api(guest, uri, portal_ip));
	EXPECT_LE(left, 24 * 3600 - 600);
	EXPECT_GE(left, 24 * 3600 - 603);

	/* a new first host name reaches DHCP with the portal's restart */
	set("portal.host.name1", "wifi.example");
	testsupport::bus_publish_text("portal.restart", "");
	ASSERT_TRUE(eventually([&] {
		return root.read_file("/var/dnsmasq/portal.opts") == "114,\"https://wifi.example/captive-portal/api\"\noption6:103,\"https://wifi.example/captive-portal/api\"\n";
	})) << daemon->output();
	EXPECT_EQ(testsupport::dhcp_lease(guest, root.host("/var/guest.lease")).captive_portal,
		  "https://wifi.example/captive-portal/api");
	/* and the certificate, made again for it, reaches the guests of the running server */
	EXPECT_NE(certificate_names().find("DNS:wifi.example, DNS:login.portal.lan, IP Address:" + portal_ip),
		  std::string::npos)
		<< certificate_names();
	body = api(guest, "https://wifi.example/captive-portal/api", portal_ip);
	EXPECT_NE(body.find("\"user-portal-url\":\"https://wifi.example/"), std::string::npos) << body << daemon->output();
	EXPECT_EQ(api(guest, uri, portal_ip), "") << "portal.lan is no name of the portal now";
}

} // namespace
