/*
 * Which interfaces of the device a portal entry stands for. An entry names
 * an SSID or a VLAN ("vlan10"). On a device the Wi-Fi manager makes one
 * interface per SSID and radio and records them in the settings:
 * "wifi.ifnames" lists the interfaces (separated by spaces) and
 * "wifi.<ifname>.ssid" holds the SSID each one carries. An SSID carried by
 * listed interfaces stands for all of them; an entry no listed interface
 * carries stands for the interface of its own name, when it can be one (a
 * VLAN, a port named as its SSID); anything else cannot be guarded.
 */
#ifndef PORTALD_NFT_SSID_PORTS_H
#define PORTALD_NFT_SSID_PORTS_H

#include <string>
#include <vector>

namespace portald {
namespace nft {

struct WifiInterface {
	std::string ifname, ssid;
};

/* The interface names of "wifi.ifnames"; those that cannot be one are left out. */
std::vector<std::string> parse_ifname_list(const std::string &text);

/* The interfaces `entry` stands for; none, with the reason in `why`, when it cannot be guarded. */
std::vector<std::string> ports_of(const std::string &entry, const std::vector<WifiInterface> &wifi,
				  std::string *why);

} // namespace nft
} // namespace portald

#endif
