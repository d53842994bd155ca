/*
 * The IPv6 neighbours of the LAN bridge as the kernel learns them: a
 * netlink socket subscribed to neighbour changes, read without blocking on
 * the control thread, with a full dump whenever the stream may have lost
 * something (at the start, after an overflow).
 */
#ifndef PORTALD_NFT_NEIGHBOUR6_H
#define PORTALD_NFT_NEIGHBOUR6_H

#include <string>
#include <vector>

#include "platform/util/unique_fd.h"

namespace portald {
namespace nft {

struct Neighbour6 {
	std::string ip;		/* "2001:db8::10" */
	std::string mac;	/* "02:00:00:00:00:10", lower case */
};

class Neighbours6 {
public:
	Neighbours6();
	bool ok() const { return fd_.fd >= 0; }
	/*
	 * The entries of br0 with a hardware address that appeared or changed
	 * since the last call (every one after a dump), in prefixes the bridge
	 * has an address in; link-local ones are left out, they are never routed.
	 */
	std::vector<Neighbour6> take();
	/* Asks for every entry again; they come with the next take(). */
	void dump();
	/*
	 * Has the kernel solicit `ip` on br0 as if it had a packet for it; the
	 * answer, if any, comes with a later take().
	 */
	void solicit(const std::string &ip);

private:
	fwutil::unique_fd fd_;
	bool dump_owed_ = true;
};

/* Whether `ip` lies in a prefix of a global address of br0. */
bool on_bridge_prefix(const std::string &ip);

} // namespace nft
} // namespace portald

#endif
