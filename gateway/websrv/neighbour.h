/* The MAC address behind a guest's IPv4 address, from the device's neighbour table. */
#ifndef WEBSRV_NEIGHBOUR_H
#define WEBSRV_NEIGHBOUR_H

#include <string>

namespace websrv {

/* "aa:bb:cc:dd:ee:ff" of a complete entry for `ip`; "" when the device knows none. */
std::string mac_of(const std::string &ip);

} // namespace websrv

#endif
