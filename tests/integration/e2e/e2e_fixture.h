/*
 * The whole road of a guest: the device as processes in the test's namespace
 * (broker, dnsmasq forwarding to the internet, the portal module on
 * nftables, lychgate, the page server, the SMS gateway and SMTP stand-ins),
 * the internet beside it, and guests on the portal port "vlan10" of the
 * bridge, which reach internet.test only once they are logged in.
 */
#ifndef E2E_FIXTURE_H
#define E2E_FIXTURE_H

#include <memory>
#include <string>

#include "../login/login_fixture.h"
#include "../pages/guest_web.h"
#include "guest.h"
#include "internet.h"
#include "lan.h"

/* The login kinds a portal offers, as the page's forms name them. */
enum class LoginKind { onekey, account, sms, email };

class E2eTest : public EmailLoginTest {
protected:
	static constexpr const char *kPortalIp = "192.168.0.254";
	static constexpr const char *kPort = "vlan10";	/* the portal port guests come in through */
	static constexpr int kVid = 10;

	int account = 0;	/* the row id of the account portal's guest account */
	std::unique_ptr<testsupport::Internet> internet;
	std::unique_ptr<testsupport::Dnsmasq> dns;

	void SetUp() override;
	void TearDown() override;
	std::vector<std::string> portald_argv() const override;

	/* A portal of `kind` guarding VLAN 10, its account if it has one; the portal id. */
	int add_portal_of(LoginKind kind);
	/*
	 * Makes the LAN dual-stack: the device's IPv6 address on the bridge, and
	 * its dnsmasq anew, announcing the /64 (SLAAC, stateless DHCPv6).
	 */
	void announce_ipv6();
	/* Sets the aging time as the web server does and waits until the module has it. */
	void set_aging_time(int seconds);
	/*
	 * A guest on the portal port, known to the mesh manager as a wired
	 * station; or on the port of SSID `ssid` as a wireless one.
	 */
	std::unique_ptr<testsupport::Guest> join(const std::string &ip, const std::string &mac,
						 const std::string &ssid = "");

	/* What `curl -i http://internet.test/` gets in the guest: status line, headers, body ("" when nothing). */
	static std::string browse(const testsupport::Guest &guest);
	/* Whether one ping from the guest reaches the internet host. */
	static bool pings(const testsupport::Guest &guest);
	/* Whether `browse` shows the internet's page. */
	static bool on_internet(const std::string &answer);
	/* Whether `browse` shows the 302 to portal `id`'s login page. */
	static bool at_portal(const std::string &answer, int id);

	/* The Location of a 302 `answer` ("" when there is none). */
	static std::string location(const std::string &answer);
	/*
	 * Logs the guest in as its browser does: opens the login page the 302
	 * `answer` sends it to, asks for the code first where `kind` has one,
	 * and submits the form of `kind`; the result page.
	 */
	Page log_in(const testsupport::Guest &guest, LoginKind kind, const std::string &answer);

	/* Starts the portal module's backend (again); whether it answers. */
	bool start_module();

	/* The nft backend's authorised set as the kernel holds it (`nft -j list set inet portal auth`). */
	static std::string kernel_set();
	/* The backend's own state (`portalctl state`). */
	static std::string backend_state();
};

#endif
