/*
 * The device's LAN side in a test's network namespace (the bridge itself:
 * guest.h): its addresses, and the device's dnsmasq, which answers the
 * portal's host names from its own hosts file (scripts/dnsmasq-conf).
 */
#ifndef TESTSUPPORT_LAN_H
#define TESTSUPPORT_LAN_H

#include <memory>
#include <string>

#include "device.h"
#include "guest.h"

namespace testsupport {

/* The device's LAN address on br0 (ensure_bridge's). */
constexpr const char *kLanAddress = "192.168.0.1";

/* The device's IPv6 address on br0, in the /64 it announces to the guests (add_lan_ipv6). */
constexpr const char *kLanAddress6 = "2001:db8:10::1";
constexpr const char *kLanPrefix6 = "2001:db8:10::/64";

/* Puts kLanAddress6/64 on `bridge`, usable at once (no duplicate detection). */
void add_lan_ipv6(const std::string &bridge = "br0");

/* The IPv4 addresses of an interface and their labels: "ADDRESS/PREFIX LABEL" a line. */
std::string ipv4_addresses(const std::string &ifname);

/* The device's dnsmasq: its conf, pid file and hosts file under the device root. */
class Dnsmasq {
public:
	/*
	 * Started; `lan_address` ("" for none) is listened on beside 127.0.0.1;
	 * names it does not know go to `upstream` ("" for none); with
	 * `lan_address6` (add_lan_ipv6's) it listens there too and announces its
	 * /64 with router advertisements and stateless DHCPv6.
	 */
	explicit Dnsmasq(const DeviceRoot &root, const std::string &lan_address = kLanAddress,
			 const std::string &upstream = "", const std::string &lan_address6 = "");
	/*
	 * The A records the DNS server `server` gives for `name`, one a line (""
	 * for none), asked from this namespace or from guest `from`.
	 */
	static std::string lookup(const std::string &name, const std::string &server = "127.0.0.1",
				  const Guest *from = nullptr);
	pid_t pid() const { return proc_->pid(); }

private:
	std::unique_ptr<Process> proc_;
};

} // namespace testsupport

#endif
