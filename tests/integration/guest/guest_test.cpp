/* Guests on the device's bridge: reachable, learned on their port, and gone without trace. */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "device.h"
#include "guest.h"

using testsupport::Guest;
using testsupport::run_cmd;

namespace {

// The answer is ip's exit status alone. It looks in the test's own network namespace, so an
// interface inside a guest does not count.
bool link_exists(const std::string &dev)
{
	return run_cmd("ip link show dev " + dev + " >/dev/null 2>&1") == 0;
}

TEST(Guest, ReachesTheBridgeAndIsLearnedOnItsPort)
{
	testsupport::ensure_bridge("192.168.0.1/24");
	Guest wired("vlan10", "192.168.0.10/24", "02:00:00:00:0A:10");
	Guest wireless("sta1", "192.168.0.11/24");

	EXPECT_EQ(wired.gateway(), "192.168.0.1");
	for (const Guest *g : {&wired, &wireless}) {
		// The ping goes before the table is read, since its frames let the bridge learn the
		// guest's MAC on this port.
		EXPECT_EQ(g->run("arping -q -c1 -w2 -I eth0 192.168.0.1"), 0) << g->port();
		std::string fdb;
		run_cmd("bridge fdb show br br0 brport " + g->port(), &fdb);
		EXPECT_NE(fdb.find(g->mac() + " "), std::string::npos) << fdb;
		std::string link;
		run_cmd("ip -o link show dev " + g->port(), &link);
		EXPECT_NE(link.find("master br0"), std::string::npos) << link;
		EXPECT_NE(link.find("state UP"), std::string::npos) << link;
		std::string own;
		g->run("ip -o link show dev eth0", &own);
		EXPECT_NE(own.find("link/ether " + g->mac() + " "), std::string::npos) << own;
	}
	// The MAC was given with 0A and comes back as 0a, the form ip and bridge print; the searches
	// above rely on that.
	EXPECT_EQ(wired.mac(), "02:00:00:00:0a:10");
	// A random MAC is locally administered and unicast.
	EXPECT_EQ(std::stoi(wireless.mac().substr(0, 2), nullptr, 16) & 3, 2) << wireless.mac();
	EXPECT_EQ(wireless.run("arping -q -c1 -w2 -I eth0 192.168.0.10"), 0);
	// The guest's address lives only in the guest.
	EXPECT_NE(run_cmd("ip -o addr show | grep -q '192.168.0.10/'"), 0);
}

TEST(Guest, TheBridgeKeepsItsAddressAsPortsJoin)
{
	testsupport::ensure_bridge();
	std::string before, after;
	// A Linux bridge with no address set on it takes the lowest one among its ports, so lowport
	// would change br0's address unless that is pinned.
	ASSERT_EQ(run_cmd("ip -o link show dev br0 | grep -o \"link/ether [0-9a-f:]*\"", &before), 0);
	// a port whose address is lower than any other
	ASSERT_EQ(run_cmd("ip link add lowport address 02:00:00:00:00:01 type veth peer name lowpeer && "
			  "ip link set lowport master br0 && ip link set lowport up"), 0);
	Guest guest("sta9", "192.168.0.99/24");
	ASSERT_EQ(run_cmd("ip -o link show dev br0 | grep -o \"link/ether [0-9a-f:]*\"", &after), 0);
	// Deleting one end of a veth pair removes lowpeer too.
	run_cmd("ip link del lowport");
	EXPECT_EQ(after, before);
}

TEST(Guest, StartsProgramsInsideAndTakesEverythingAlong)
{
	testsupport::DeviceRoot root;
	testsupport::ensure_bridge();
	auto guest = std::make_unique<Guest>("sta2", "192.168.0.12/24");
	// Listens on an address that only the guest has.
	auto server = guest->start({"/usr/bin/python3", "-c",
				    "import socket\n"
				    "s = socket.create_server(('192.168.0.12', 8080))\n"
				    "print('listening', flush=True)\n"
				    "while True:\n"
				    "    c, _ = s.accept()\n"
				    "    c.recv(4096)\n"
				    "    c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n')\n"
				    "    c.close()\n"},
				   root.host("/var/guest-server.log"));
	// Without this wait curl could connect before the socket listens. The script flushes its line
	// because Python buffers output that goes to a file.
	ASSERT_TRUE(server->wait_for_output("listening", std::chrono::seconds(10))) << server->output();
	std::string out;
	EXPECT_EQ(run_cmd("curl -s -m 5 -o /dev/null -w '%{http_code}' http://192.168.0.12:8080/", &out), 0);
	EXPECT_EQ(out, "200");

	// The guest is destroyed while its server still runs, so both the port and the process have to
	// go with it.
	guest.reset();
	EXPECT_FALSE(link_exists("sta2"));
	// The low seven bits of a wait status hold the signal that ended the process. A normal exit
	// gives 0 there and a result of -1 gives 127, so neither passes for SIGKILL.
	EXPECT_EQ(server->wait(std::chrono::seconds(5)) & 0x7f, SIGKILL);
}

TEST(Guest, AFailedSetUpLeavesNothingBehind)
{
	testsupport::ensure_bridge();
	Guest first("sta3", "192.168.0.13/24");
	// The namespace holders are this process's "sleep" children.
	const std::string holders = "pgrep -c -P " + std::to_string(getpid()) + " -x sleep";
	std::string before;
	run_cmd(holders, &before);
	// The one holder belongs to the first guest; a higher count would mean leftovers from before.
	EXPECT_EQ(before, "1\n");
	struct {
		const char *port, *cidr, *mac, *bridge, *fault;
	} cases[] = {
		{"sta3", "192.168.0.14/24", "", "br0", "port name taken"},
		{"sta4", "192.168.0.300/24", "", "br0", "bad address, after the veth is made"},
		{"sta5", "192.168.0.15/24", "01:00:00:00:00:01", "br0", "multicast MAC"},
		{"sta6", "192.168.0.16/24", "", "nobridge", "no such bridge"},
	};
	for (const auto &c : cases) {
		EXPECT_THROW(Guest(c.port, c.cidr, c.mac, c.bridge), std::runtime_error) << c.fault;
		// The first case asks for a name already in use, and its failure must not take down the
		// port of the guest that owns it.
		EXPECT_TRUE(link_exists("sta3")) << c.fault;
		for (const char *left : {"sta4", "sta5", "sta6"})
			EXPECT_FALSE(link_exists(left)) << c.fault;
	}
	std::string after;
	run_cmd(holders, &after);
	EXPECT_EQ(after, before);
	EXPECT_EQ(first.run("arping -q -c1 -w2 -I eth0 192.168.0.1"), 0);
}

} // namespace
