#include "gateway/websrv/neighbour.h"

#include <cstdio>
#include <fstream>

namespace websrv {

namespace {

constexpr unsigned kComplete = 0x2;	/* ATF_COM */

} // namespace

std::string mac_of(const std::string &ip)
{
	/* Of the reading process's network namespace: the device's own. */
	std::ifstream arp("/proc/net/arp");
	std::string line;
	std::getline(arp, line);	/* the heading */
	while (std::getline(arp, line)) {
		char addr[64], mac[64];
		unsigned type = 0, flags = 0;
		if (sscanf(line.c_str(), "%63s 0x%x 0x%x %63s", addr, &type, &flags, mac) == 4 && ip == addr &&
		    (flags & kComplete))
			return mac;
	}
	return "";
}

} // namespace websrv
