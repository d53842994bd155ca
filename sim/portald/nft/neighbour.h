/* The device's neighbour table: which MAC an IPv4 address has on the LAN. */
#ifndef PORTALD_NFT_NEIGHBOUR_H
#define PORTALD_NFT_NEIGHBOUR_H

#include <string>

namespace portald {
namespace nft {

/*
 * The MAC ("02:00:5e:00:00:01", lower case) of the complete neighbour entry
 * of `ip` in this network namespace; "" when there is none.
 */
std::string neighbour_mac(const std::string &ip);

} // namespace nft
} // namespace portald

#endif
