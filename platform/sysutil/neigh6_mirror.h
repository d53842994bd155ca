/*
 * The IPv6 neighbours of this network namespace, as rtnetlink tells them:
 * a dump of AF_INET6 neighbours, then the kernel's notification of every
 * entry added, changed or removed. An entry counts while it has a hardware
 * address the kernel trusts (not while it is still being resolved, nor
 * after resolving failed). A link-local address is one of its link; any
 * other is one of the namespace. Not thread-safe: its owner serialises use.
 */
#ifndef PLATFORM_SYSUTIL_NEIGH6_MIRROR_H
#define PLATFORM_SYSUTIL_NEIGH6_MIRROR_H

#include <linux/netlink.h>
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace sysutil {

class Neigh6Mirror {
public:
	/* Takes the AF_INET6 neighbours of one datagram; FdbMirror::apply() judges its framing. */
	void apply(const void *data, size_t len);

	/* The MAC of `addr` (on link `ifindex` when link-local) into `mac`; false when none. */
	bool mac_of(const in6_addr &addr, int ifindex, unsigned char mac[6]) const;

	void clear() { macs_.clear(); }

private:
	void neighbour(const nlmsghdr *h);
	static std::string key(const in6_addr &addr, int ifindex);

	std::unordered_map<std::string, std::array<unsigned char, 6>> macs_;
};

} // namespace sysutil

#endif
