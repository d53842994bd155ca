// The bridge port of a station, from a real bridge of this test's network
// namespace that learned the station's MAC from a frame it sent.
#include <gtest/gtest.h>

#include <string>

#include "device.h"
#include "sysutil.h"

namespace {

class BridgeFdb : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		/* a station behind port "vlan10" of br0 announces itself once */
		ASSERT_EQ(testsupport::run_cmd("ip link add br0 type bridge && ip link set br0 up && "
					       "ip link add vlan10 type veth peer name station && "
					       "ip link set vlan10 master br0 && ip link set vlan10 up && "
					       "ip link set station address 02:00:00:00:10:01 && ip link set station up && "
					       "{ arping -D -c1 -w1 -I station 10.9.9.9 >/dev/null 2>&1 & }"),
			  0);	/* its frame is what counts, not its wait for an answer */
		ASSERT_TRUE(testsupport::eventually([] {
			std::string fdb;
			testsupport::run_cmd("bridge fdb show br br0", &fdb);
			return fdb.find("02:00:00:00:10:01 dev vlan10") != std::string::npos;
		}));
	}
};

TEST_F(BridgeFdb, NamesThePortAStationIsLearnedOn)
{
	struct Case {
		const char *mac;
		const char *port;	/* nullptr: not found */
	} cases[] = {
		{"02:00:00:00:10:01", "vlan10"},
		{"02-00-00-00-10-01", "vlan10"},
		{"02:00:00:00:10:02", nullptr},
		{"not a mac", nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mac);
		char ifname[64] = "untouched";
		EXPECT_EQ(get_ifname_by_mac(ifname, c.mac) != 0, c.port != nullptr);
		EXPECT_STREQ(ifname, c.port ? c.port : "untouched");
	}
}

TEST_F(BridgeFdb, TheBridgesOwnPortAddressIsNoStation)
{
	std::string mac;
	testsupport::run_cmd("cat /sys/class/net/vlan10/address | tr -d '\\n'", &mac);
	char ifname[64] = "";
	EXPECT_EQ(get_ifname_by_mac(ifname, mac.c_str()), 0) << mac;
}

} // namespace
