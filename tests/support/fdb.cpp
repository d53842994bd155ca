#include "fdb.h"

#include <cstdio>

#include "device.h"

namespace testsupport {

std::string fdb_station_mac(int n)
{
	char mac[18];
	snprintf(mac, sizeof(mac), "02:5a:00:%02x:%02x:%02x", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
	return mac;
}

bool add_fdb_stations(const std::string &bridge, const std::vector<std::string> &ports, int count)
{
	for (const std::string &port : ports) {
		if (run_cmd("ip link show " + port + " >/dev/null 2>&1 || { ip link add " + port +
			    " type veth peer name " + port + "p && ip link set " + port + " master " + bridge + " && ip link set " + port +
			    " up; }") != 0)
			return false;
	}
	FILE *batch = popen("bridge -batch -", "w");
	if (!batch)
		return false;
	for (int n = 0; n < count; n++)
		fprintf(batch, "fdb add %s dev %s master static\n", fdb_station_mac(n).c_str(),
			ports[static_cast<size_t>(n) % ports.size()].c_str());
	return pclose(batch) == 0;
}

} // namespace testsupport
