#include "sysutil.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

unsigned int ifaddrs_get_interface_addr(const char *ifname)
{
	if (!ifname)
		return 0;
	struct ifaddrs *all;
	if (getifaddrs(&all) != 0)
		return 0;
	/* getifaddrs names each IPv4 address by its label, so an alias is found by its own name */
	unsigned int addr = 0;
	for (struct ifaddrs *i = all; i && !addr; i = i->ifa_next) {
		if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && strcmp(i->ifa_name, ifname) == 0)
			addr = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
	}
	freeifaddrs(all);
	return addr;
}
