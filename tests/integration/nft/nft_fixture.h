// A device namespace with the nftables backend: br0 with the LAN, guests on
// its ports, a far host behind a second bridge "wan0" routed through the
// device, and small listeners that say which of them a request reached.
#ifndef NFT_FIXTURE_H
#define NFT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "guest.h"

namespace nfttest {

constexpr const char *kDevice = "192.168.0.1";
constexpr const char *kPortalIp = "192.168.0.2";
constexpr const char *kFar = "198.51.100.1";
constexpr const char *kFar6 = "fd01::1";

class NftTest : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	std::unique_ptr<testsupport::Guest> far;
	std::unique_ptr<testsupport::Process> portald;
	std::vector<std::unique_ptr<testsupport::Process>> listeners;
	int events = -1;

	void SetUp() override;
	void TearDown() override;

	/* Starts (again) portald --backend nft; `scale` the test clock's. */
	void start_portald(const std::string &scale = "1");
	/* One control request as the kernel channel sends it; the module's answer. */
	std::string request(const std::string &op, const std::string &message = "");
	/* Switches the portal on for port `port` ("vlan10"), portal address kPortalIp. */
	void guard(const std::vector<std::string> &ports = {"vlan10"});
	std::string authorise(const testsupport::Guest &g, long expire = 600, bool temp = false);
	/* portalctl's output and exit status. */
	int ctl(const std::string &args, std::string *out = nullptr);
	std::string nft(const std::string &args);
	/* Connects an event receiver; the next event's text within `ms`, "" for none. */
	void open_events();
	std::string next_event(int ms);

	/* What a guest's HTTP request to `url` reached: the listener's name, or "" for nothing. */
	static std::string reached(const testsupport::Guest &g, const std::string &url);
	static bool pings(const testsupport::Guest &g, const std::string &addr);
	/* Gives the guest an IPv6 ULA address and a route through the device. */
	static void add_ipv6(const testsupport::Guest &g, const std::string &addr);

	/* A listener `name` on `addr`:`port` of the device, or of `in`. */
	void listen(const std::string &name, const std::string &addr, int port, const testsupport::Guest *in = nullptr);
};

} // namespace nfttest

#endif
