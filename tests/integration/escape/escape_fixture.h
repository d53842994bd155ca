/*
 * The guest's side of the portal: the whole device of the end-to-end tests
 * (e2e_fixture.h) with the factory agent on its LAN address, a broker
 * listening on the LAN as a mesh bridge's would, and small listeners on
 * other ports of the device, so that every port a guest could reach answers
 * somebody. Guests try ways past the portal from their own namespaces; the
 * probes tell any answer apart from silence.
 */
#ifndef ESCAPE_FIXTURE_H
#define ESCAPE_FIXTURE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_fixture.h"

/* Where the guard stands for the guest. */
enum Phase : unsigned {
	kBefore = 1,	/* never logged in */
	kLoggedIn = 2,
	kKicked = 4,	/* logged in, then kicked */
};
constexpr unsigned kHeld = kBefore | kKicked;
constexpr unsigned kAlways = kBefore | kLoggedIn | kKicked;

class EscapeTest : public E2eTest {
protected:
	static constexpr const char *kGuestIp = "192.168.0.10";
	static constexpr const char *kGuestMac = "02:00:00:00:00:10";
	/* a second portal port, an SSID of the same portal */
	static constexpr const char *kLobby = "Lobby";
	/* the device's ports a guest of a portal port may reach, on both stacks (DHCPv6 aside) */
	static const std::vector<std::string> kOpenToGuests;

	int portal = 0;	/* the account portal guarding VLAN 10 and the lobby */
	int unguarded_portal = 0;	/* a one-click portal guarding nothing */
	std::unique_ptr<testsupport::Guest> guest;

	void SetUp() override;
	void TearDown() override;

	/* Brings the guest to `phase`. */
	void enter(Phase phase);

	/*
	 * Tries each "tcp:HOST:PORT" or "udp:HOST:PORT" from `from` at once;
	 * for each what came back: "open" (connected, or a UDP reply),
	 * "reset" (RST or ICMP port unreachable), "silent" or "error ...".
	 */
	static std::map<std::string, std::string> probe(const testsupport::Guest &from,
							 const std::vector<std::string> &targets);
	/* The probes of every socket listening on the device at the addresses given, but the open ones. */
	static std::vector<std::string> device_targets(const std::vector<std::string> &addrs);
	/* The device's link-local address on the bridge, with the guest's scope ("fe80::..%eth0"). */
	static std::string device_link_local();
	/* Waits until the guest's own link-local address may be used. */
	static void wait_link_local(const testsupport::Guest &g);
	/* The requests the internet host's web server has answered so far. */
	size_t internet_requests() const;

private:
	std::unique_ptr<testsupport::Process> board_, ate_, lan_broker_, listeners_;
};

#endif
