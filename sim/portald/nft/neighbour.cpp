#include "sim/portald/nft/neighbour.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace portald {
namespace nft {

namespace {

constexpr unsigned kComplete = 0x2;	/* ATF_COM: the hardware address is known */

} // namespace

std::string neighbour_mac(const std::string &ip)
{
	/* the kernel's own table, of the namespace we run in (not under FW_ROOT) */
	std::ifstream in("/proc/net/arp");
	std::string line;
	std::getline(in, line);	/* heading */
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::string addr, hw_type, flags, mac;
		if (!(fields >> addr >> hw_type >> flags >> mac) || addr != ip)
			continue;
		unsigned long f = strtoul(flags.c_str(), nullptr, 16);
		if ((f & kComplete) && mac.size() == 17 && mac != "00:00:00:00:00:00")
			return mac;
	}
	return "";
}

} // namespace nft
} // namespace portald
