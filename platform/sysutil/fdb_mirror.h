/*
 * The stations of the bridges' forwarding databases, as rtnetlink tells
 * them: a dump of AF_BRIDGE neighbours, then the kernel's notifications of
 * every entry added, moved or removed. A station is an entry of a bridge
 * (NDA_MASTER) on one of its ports, learned or static; the bridge's own
 * addresses (permanent) and a port's own entries (no master) are not.
 * Also the names of the ports asked for, forgotten when the link changes.
 * Not thread-safe: its owner serialises use.
 */
#ifndef PLATFORM_SYSUTIL_FDB_MIRROR_H
#define PLATFORM_SYSUTIL_FDB_MIRROR_H

#include <linux/netlink.h>
#include <net/if.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace sysutil {

class FdbMirror {
public:
	enum class Batch {
		more,	/* every message taken; a dump goes on */
		done,	/* the end of a dump */
		failed,	/* a cut or malformed message, or an error from the kernel */
	};

	/* Takes every message of one datagram from the kernel. */
	Batch apply(const void *data, size_t len);

	/* The port index of the station with this MAC, 0 when none. Of several
	 * entries (bridges, VLANs), the one of the lowest bridge and VLAN, as a
	 * dump lists them first. */
	int port_of(const unsigned char mac[6]) const;

	/* The kept name of link `ifindex`, nullptr when none is kept. */
	const char *name_of(int ifindex) const;
	void keep_name(int ifindex, const char *name);

	/* Forgets everything, for a new dump. */
	void clear();

private:
	/* One entry of a bridge: MAC and VLAN in `key` (the VLAN above the 48
	 * bits of the MAC), its bridge and port; no bridge: a free slot. Open
	 * addressing on the MAC alone, so all entries of one MAC are in one run:
	 * 16 bytes an entry, for tables of tens of thousands of stations. */
	struct Slot {
		uint64_t key;
		int bridge;
		int port;
	};

	void neighbour(const nlmsghdr *h);
	void link(const nlmsghdr *h);
	size_t home(uint64_t mac) const;
	void insert(const Slot &slot);
	void erase(size_t at);
	void grow();

	std::vector<Slot> slots_;	/* a power of two of them, at most 3/4 used */
	size_t used_ = 0;
	std::unordered_map<int, std::string> names_;	/* by index */
};

} // namespace sysutil

#endif
