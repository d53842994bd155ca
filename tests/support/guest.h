/*
 * A guest host on the device's LAN: a network namespace of its own joined to
 * the device's bridge by a veth pair, as a station behind a Wi-Fi or VLAN port
 * would be. The device end carries the given port name ("sta1", "vlan10") and
 * is a port of the bridge; the guest end is "eth0" with the guest's MAC and
 * address. The bridge has learned the guest's MAC on its port once the object
 * is made. The guest has a mount namespace of its own too, whose
 * /etc/resolv.conf names the gateway, so its programs resolve through the
 * device. Everything (veth, namespaces, processes in them) goes with the object.
 */
#ifndef TESTSUPPORT_GUEST_H
#define TESTSUPPORT_GUEST_H

#include <memory>
#include <string>
#include <vector>

#include "device.h"

namespace testsupport {

/*
 * Makes `bridge` in this process's namespace, up with `cidr` ("192.168.0.1/24"),
 * unless it is there already; forwarding starts at once (no STP delay).
 */
void ensure_bridge(const std::string &cidr = "192.168.0.1/24", const std::string &bridge = "br0");

/* A random locally administered unicast MAC, "02:xx:xx:xx:xx:xx" style, lower case. */
std::string random_mac();

/* Quotes a word for sh. */
std::string shell_quote(const std::string &word);

class Guest {
public:
	/*
	 * `port`: the device end, made a port of `bridge`; `cidr`: the guest's
	 * address with prefix ("192.168.0.10/24"); `mac` empty: random_mac().
	 */
	Guest(const std::string &port, const std::string &cidr, const std::string &mac = "",
	      const std::string &bridge = "br0");
	~Guest();
	Guest(const Guest &) = delete;
	Guest &operator=(const Guest &) = delete;

	const std::string &port() const { return port_; }
	const std::string &mac() const { return mac_; }
	/* The guest's address without its prefix. */
	const std::string &ip() const { return ip_; }
	/* The bridge's first IPv4 address, the guest's default gateway. */
	const std::string &gateway() const { return gateway_; }

	/*
	 * The guest's global IPv6 addresses past duplicate detection (SLAAC's
	 * from a router advertisement, or its own), one a line; waits up to
	 * `timeout` for the first.
	 */
	std::string ipv6_addresses(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

	/* Runs a command line through sh inside the guest; its exit status. */
	int run(const std::string &cmdline, std::string *out = nullptr) const;
	/* Starts a long-running program inside the guest; killed with the object at the latest. */
	std::unique_ptr<Process> start(const std::vector<std::string> &argv, const std::string &log_path) const;

private:
	std::vector<std::string> enter() const;
	void teardown();
	void kill_members() const;

	std::string port_, cidr_, mac_, bridge_;
	std::string ip_, gateway_;
	std::string resolv_;			/* the file its /etc/resolv.conf shows */
	std::unique_ptr<Process> holder_;	/* keeps the namespaces alive */
	bool linked_ = false;
};

} // namespace testsupport

#endif
