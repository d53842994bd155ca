/* The device's neighbour table: which MAC an IPv4 address has on the LAN. */
#ifndef PORTALD_NFT_NEIGHBOUR_H
#define PORTALD_NFT_NEIGHBOUR_H

#include <string>

struct nlmsghdr;

namespace portald {
namespace nft {

/* The LAN bridge, on which the guests of the portal ports are neighbours. */
constexpr const char *kLanBridge = "br0";

/*
 * The MAC ("02:00:5e:00:00:01", lower case) of the valid neighbour entry
 * of `ip` on the LAN bridge in this network namespace; "" when there is none.
 * One netlink request, answered at once or within a second.
 */
std::string neighbour_mac(const std::string &ip);

/* The MAC of neighbour message `nh` (RTM_NEWNEIGH) when its entry is valid; "" otherwise. */
std::string mac_in(const nlmsghdr *nh);

} // namespace nft
} // namespace portald

#endif
