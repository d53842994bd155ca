/*
 * A test guest's DHCP client: busybox udhcpc inside the guest's namespace on
 * its eth0, asking for the captive-portal option (114, RFC 8910) besides the
 * usual ones, with our script (udhcpc-record beside this file), which puts
 * the leased address and default route on eth0 and records what the server
 * gave. The guest's resolver configuration is never written, nor the host's.
 */
#ifndef TESTSUPPORT_DHCP_H
#define TESTSUPPORT_DHCP_H

#include <chrono>
#include <string>

#include "guest.h"

namespace testsupport {

struct DhcpLease {
	std::string ip;			/* "192.168.0.123" */
	int prefix = 0;			/* of the subnet mask */
	std::string router;		/* routers, as the server lists them */
	std::string dns;		/* DNS servers, separated by spaces */
	int seconds = 0;		/* lease time */
	std::string captive_portal;	/* option 114 as text; "" when the server gave none */
};

/*
 * Runs the client in `guest` until it holds a lease, recording it in the
 * host file `record` (replaced); throws std::runtime_error when none came
 * within `timeout`.
 */
DhcpLease dhcp_lease(const Guest &guest, const std::string &record,
		     std::chrono::seconds timeout = std::chrono::seconds(10));

struct Dhcp6Info {
	std::string dns;		/* DNS servers, separated by spaces */
	std::string captive_portal;	/* option 103; "" when the server gave none */
};

/*
 * Asks the DHCPv6 server of `guest`'s link for its information, recording it
 * in the host file `record` (replaced), its lease and pid files beside it;
 * throws std::runtime_error when no answer came within `timeout`.
 */
Dhcp6Info dhcp6_info(const Guest &guest, const std::string &record,
		     std::chrono::seconds timeout = std::chrono::seconds(10));

} // namespace testsupport

#endif
