/*
 * The conntrack table of this network namespace, through ctnetlink: a NAT
 * decision lives as long as its connection, so a guest admitted after its
 * web request was diverted would keep meeting the portal on a kept-alive
 * connection. Ending those connections lets the next packet meet no NAT and
 * be reset; the client reconnects straight through.
 */
#ifndef PORTALD_NFT_CONNTRACK_H
#define PORTALD_NFT_CONNTRACK_H

#include <cstdint>
#include <string>

namespace portald {
namespace nft {

/* The conntrack mark bit the divert chain puts on every connection it redirects. */
constexpr uint32_t kDivertedMark = 0x00100000;

/*
 * Ends the tracked connections whose original source is `ip`: only those
 * diverted to the portal (`diverted_only`), or all. False with the reason
 * when the kernel did not take the request.
 */
bool end_connections(const std::string &ip, bool diverted_only, std::string *error);

} // namespace nft
} // namespace portald

#endif
