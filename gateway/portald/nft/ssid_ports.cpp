#include "gateway/portald/nft/ssid_ports.h"

#include <sstream>

#include "gateway/portald/nft/ruleset.h"

namespace portald {
namespace nft {

std::vector<std::string> parse_ifname_list(const std::string &text)
{
	std::vector<std::string> names;
	std::istringstream words(text);
	std::string w;
	while (words >> w)
		if (valid_ifname(w))
			names.push_back(w);
	return names;
}

std::vector<std::string> ports_of(const std::string &entry, const std::vector<WifiInterface> &wifi,
				  std::string *why)
{
	std::vector<std::string> ports;
	for (const WifiInterface &w : wifi)
		if (w.ssid == entry)
			ports.push_back(w.ifname);
	if (ports.empty() && valid_ifname(entry))
		ports.push_back(entry);
	if (ports.empty())
		*why = "\"" + entry + "\" is no interface name and no interface in wifi.ifnames carries it";
	return ports;
}

} // namespace nft
} // namespace portald
