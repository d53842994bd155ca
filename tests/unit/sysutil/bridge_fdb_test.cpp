// The bridge port of a station, from a real bridge of this test's network
// namespace that learned the station's MAC from a frame it sent, or holds
// it as a static entry among many.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "fdb.h"
#include "sysutil.h"

namespace {

constexpr int kStations = 10000;
const std::vector<std::string> kPorts = {"vlan11", "vlan12", "vlan13", "vlan14"};

using lookup_fn = int (*)(char *, const char *);

/* The port `lookup` names, "" when it finds none. */
std::string port_of(const std::string &mac, lookup_fn lookup = get_ifname_by_mac)
{
	char ifname[64] = "";
	return lookup(ifname, mac.c_str()) ? ifname : "";
}

/* A station behind port `port` of br0 announces itself once (its frame is what counts). */
void station_behind(const std::string &port, const std::string &station, const std::string &mac)
{
	ASSERT_EQ(testsupport::run_cmd("ip link add " + port + " type veth peer name " + station + " && ip link set " +
				       port + " master br0 && ip link set " + port + " up && ip link set " + station +
				       " address " + mac + " && ip link set " + station + " up && " +
				       "{ arping -D -c1 -w1 -I " + station + " 10.9.9.9 >/dev/null 2>&1 & }"),
		  0);
}

class BridgeFdb : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(testsupport::run_cmd("ip link add br0 type bridge && ip link set br0 up"), 0);
		station_behind("vlan10", "station", "02:00:00:00:10:01");
		ASSERT_TRUE(testsupport::eventually([] {
			std::string fdb;
			testsupport::run_cmd("bridge fdb show br br0", &fdb);
			return fdb.find("02:00:00:00:10:01 dev vlan10") != std::string::npos;
		}));
	}
	void follow_a_station(lookup_fn lookup);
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
		{"", nullptr},
		{"02:00:00:00:10", nullptr},
		{"02:00:00:00:10:01:00", nullptr},
		{"02:00:00:00:10:0g", nullptr},
		{"02:00-00:00:10:01", nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mac);
		char ifname[64] = "untouched";
		EXPECT_EQ(get_ifname_by_mac(ifname, c.mac) != 0, c.port != nullptr);
		EXPECT_STREQ(ifname, c.port ? c.port : "untouched");
	}
	char ifname[64] = "untouched";
	EXPECT_EQ(get_ifname_by_mac(ifname, nullptr), 0);
	EXPECT_EQ(get_ifname_by_mac(nullptr, "02:00:00:00:10:01"), 0);
	EXPECT_STREQ(ifname, "untouched");
}

TEST_F(BridgeFdb, TheBridgesOwnAddressesAreNoStations)
{
	for (const char *dev : {"vlan10", "br0"}) {
		std::string mac;
		ASSERT_EQ(testsupport::run_cmd(std::string("ip -br link show ") + dev + " | awk '{printf $3}'", &mac), 0);
		ASSERT_EQ(mac.size(), 17u) << dev;
		EXPECT_EQ(port_of(mac), "") << dev << " " << mac;
	}
}

TEST_F(BridgeFdb, FindsTheRightPortAmongTenThousand)
{
	ASSERT_TRUE(testsupport::add_fdb_stations("br0", kPorts, kStations));
	for (int n : {0, 1, 2, 3, 4999, 7777, kStations - 1}) {
		SCOPED_TRACE(n);
		EXPECT_EQ(port_of(testsupport::fdb_station_mac(n)), kPorts[n % kPorts.size()]);
	}
	EXPECT_EQ(port_of(testsupport::fdb_station_mac(kStations)), "");
	EXPECT_EQ(port_of("02:00:00:00:10:01"), "vlan10");
}

/* Entries made after the first lookup reach it by the kernel's notifications, even
 * when they come faster than they are read and some are lost on the way. */
TEST_F(BridgeFdb, SeesEntriesAddedAfterTheFirstLookup)
{
	ASSERT_EQ(port_of("02:00:00:00:10:01"), "vlan10");
	ASSERT_TRUE(testsupport::add_fdb_stations("br0", kPorts, kStations));
	for (int n : {0, 5001, kStations - 1}) {
		SCOPED_TRACE(n);
		EXPECT_EQ(port_of(testsupport::fdb_station_mac(n)), kPorts[n % kPorts.size()]);
	}
	station_behind("vlan20", "station2", "02:00:00:00:20:01");
	EXPECT_TRUE(testsupport::eventually([] { return port_of("02:00:00:00:20:01") == "vlan20"; }));
}

/* The exact lookup at the very next call; the recent one once its millisecond has passed. */
TEST_F(BridgeFdb, FollowsAStationThatMovesOrGoes)
{
	for (lookup_fn lookup : {get_ifname_by_mac, get_ifname_by_mac_recent}) {
		SCOPED_TRACE(lookup == get_ifname_by_mac ? "exact" : "recent");
		ASSERT_EQ(testsupport::run_cmd("for p in vlan11 vlan12 vlan13 vlan14 guest13; do ip link del $p 2>/dev/null; "
					       "done; true"), 0);
		follow_a_station(lookup);
	}
}

void BridgeFdb::follow_a_station(lookup_fn lookup)
{
	const std::string mac = testsupport::fdb_station_mac(7);
	ASSERT_TRUE(testsupport::add_fdb_stations("br0", kPorts, 8));
	usleep(2000);
	ASSERT_EQ(port_of(mac, lookup), "vlan14");

	struct Step {
		const char *command;
		const char *port;	/* "" once gone */
	} steps[] = {
		{"bridge fdb replace 02:5a:00:00:00:07 dev vlan11 master static", "vlan11"},
		{"bridge fdb replace 02:5a:00:00:00:07 dev vlan13 master static", "vlan13"},
		{"ip link set vlan13 down && ip link set vlan13 name guest13 && ip link set guest13 up", "guest13"},
		{"bridge fdb del 02:5a:00:00:00:07 dev guest13 master", ""},
		{"bridge fdb add 02:5a:00:00:00:07 dev vlan12 master static", "vlan12"},
		{"ip link del vlan12", ""},
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(s.command);
		ASSERT_EQ(testsupport::run_cmd(s.command), 0);
		if (lookup != get_ifname_by_mac)
			usleep(2000);
		EXPECT_EQ(port_of(mac, lookup), s.port);
	}
	EXPECT_EQ(port_of(testsupport::fdb_station_mac(0), lookup), "vlan11");
}

/* The port of this process's netlink socket that hears neighbour and link changes, 0 when none. */
unsigned notified_port()
{
	FILE *f = fopen("/proc/net/netlink", "re");
	char line[256];
	unsigned port = 0;
	while (f && fgets(line, sizeof(line), f)) {
		unsigned long long sk;
		int family;
		unsigned pid, groups;
		if (sscanf(line, "%llx %d %u %x", &sk, &family, &pid, &groups) == 4 && family == NETLINK_ROUTE &&
		    (groups & RTMGRP_NEIGH) && (groups & RTMGRP_LINK))
			port = pid;
	}
	if (f)
		fclose(f);
	return port;
}

/* Any local process may send to a netlink socket; only the kernel's word counts. */
TEST_F(BridgeFdb, AForgedNotificationMovesNoStation)
{
	station_behind("vlan20", "station2", "02:00:00:00:20:01");
	ASSERT_EQ(port_of("02:00:00:00:10:01"), "vlan10");
	unsigned target = notified_port();
	ASSERT_NE(target, 0u);

	struct {
		nlmsghdr h;
		ndmsg ndm;
		rtattr lladdr_attr;
		unsigned char lladdr[8];
		rtattr master_attr;
		uint32_t master;
	} forged{};
	forged.h.nlmsg_len = sizeof(forged);
	forged.h.nlmsg_type = RTM_NEWNEIGH;
	forged.ndm.ndm_family = AF_BRIDGE;
	forged.ndm.ndm_ifindex = static_cast<int>(if_nametoindex("vlan20"));
	forged.ndm.ndm_state = NUD_REACHABLE;
	forged.lladdr_attr.rta_len = RTA_LENGTH(6);
	forged.lladdr_attr.rta_type = NDA_LLADDR;
	memcpy(forged.lladdr, "\x02\x00\x00\x00\x10\x01", 6);
	forged.master_attr.rta_len = RTA_LENGTH(sizeof(uint32_t));
	forged.master_attr.rta_type = NDA_MASTER;
	forged.master = if_nametoindex("br0");
	int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
	ASSERT_GE(fd, 0);
	sockaddr_nl to{};
	to.nl_family = AF_NETLINK;
	to.nl_pid = target;
	EXPECT_EQ(sendto(fd, &forged, sizeof(forged), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
		  static_cast<ssize_t>(sizeof(forged)));
	close(fd);
	EXPECT_EQ(port_of("02:00:00:00:10:01"), "vlan10");
}

/* The MAC get_mac_by_ipv6 gives for `ip` (on link `ifname` when given), "" when none. */
std::string mac_of6(const std::string &ip, const std::string &ifname = "")
{
	in6_addr a{};
	if (inet_pton(AF_INET6, ip.c_str(), &a) != 1)
		return "bad test address";
	char mac[18] = "";
	return get_mac_by_ipv6(mac, &a, ifname.empty() ? 0 : static_cast<int>(if_nametoindex(ifname.c_str()))) ? mac
														 : "";
}

/* An IPv6 guest's MAC, from br0's neighbour table as it changes after the first lookup. */
TEST_F(BridgeFdb, NamesTheMacOfAnIPv6Neighbour)
{
	ASSERT_EQ(testsupport::run_cmd("ip -6 addr add 2001:db8:10::1/64 dev br0 nodad && "
				       "ip -6 neigh replace 2001:db8:10::10 lladdr 02:00:00:00:10:01 dev br0 nud reachable"),
		  0);
	EXPECT_EQ(mac_of6("2001:db8:10::10"), "02:00:00:00:10:01");
	EXPECT_EQ(mac_of6("2001:db8:10::11"), "");
	struct Step {
		const char *command;
		const char *ip;
		const char *ifname;
		const char *mac;
	} steps[] = {
		{"ip -6 neigh replace 2001:db8:10::11 lladdr 02:00:00:00:10:02 dev br0 nud stale", "2001:db8:10::11", "",
		 "02:00:00:00:10:02"},
		/* another station now answers for the address */
		{"ip -6 neigh replace 2001:db8:10::10 lladdr 02:00:00:00:10:03 dev br0 nud reachable", "2001:db8:10::10",
		 "", "02:00:00:00:10:03"},
		{"ip -6 neigh del 2001:db8:10::10 dev br0", "2001:db8:10::10", "", ""},
		{"ip -6 neigh replace fe80::10 lladdr 02:00:00:00:10:04 dev br0 nud reachable", "fe80::10", "br0",
		 "02:00:00:00:10:04"},
		/* a link-local address is only its link's */
		{"true", "fe80::10", "vlan10", ""},
		{"true", "fe80::10", "", ""},
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(s.command);
		ASSERT_EQ(testsupport::run_cmd(s.command), 0);
		EXPECT_TRUE(testsupport::eventually([&] { return mac_of6(s.ip, s.ifname) == s.mac; })) << mac_of6(s.ip, s.ifname);
	}
	/* the bridge's stations are still found on the same socket */
	EXPECT_EQ(port_of("02:00:00:00:10:01"), "vlan10");
	char mac[18] = "untouched";
	EXPECT_EQ(get_mac_by_ipv6(mac, nullptr, 0), 0);
	EXPECT_STREQ(mac, "untouched");
}

/* The redirect servers and the bus loop look up at the same time. */
TEST_F(BridgeFdb, ThreadsLookUpAtOnce)
{
	ASSERT_TRUE(testsupport::add_fdb_stations("br0", kPorts, kStations));
	std::atomic<int> wrong{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 6; t++)
		threads.emplace_back([t, &wrong] {
			for (int i = 0; i < 2000; i++) {
				int n = (t * 2000 + i * 7) % kStations;
				if (port_of(testsupport::fdb_station_mac(n)) != kPorts[n % kPorts.size()])
					wrong++;
				if (port_of("02:00:00:00:10:02") != "")
					wrong++;
			}
		});
	/* meanwhile another port comes and goes */
	for (int i = 0; i < 20; i++)
		testsupport::run_cmd("bridge fdb replace 02:00:00:00:30:01 dev vlan1" + std::to_string(1 + i % 4) +
				     " master static");
	for (std::thread &th : threads)
		th.join();
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_EQ(port_of("02:00:00:00:30:01"), "vlan14");
}

} // namespace
