/*
 * The ground the guests stand on: a guest on the bridge resolves through the
 * device and reaches the internet host through its WAN side, seen there as
 * the device; and the internet leaves nothing behind when it goes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "guest.h"
#include "internet.h"
#include "lan.h"

namespace {

using testsupport::Guest;
using testsupport::run_cmd;

std::string file_text(const std::string &path)
{
	std::ifstream in(path);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string forwarding()
{
	return file_text("/proc/sys/net/ipv4/ip_forward");
}

TEST(Topology, AGuestReachesTheInternetThroughTheDevice)
{
	testsupport::DeviceRoot root;
	testsupport::ensure_bridge();
	const std::string host_resolv = file_text("/etc/resolv.conf");
	testsupport::Internet internet(root);
	testsupport::Dnsmasq dns(root, testsupport::kLanAddress, testsupport::kInternetAddress);
	Guest guest("vlan10", "192.168.0.10/24");

	std::string out;
	EXPECT_EQ(guest.run("cat /etc/resolv.conf", &out), 0);
	EXPECT_EQ(out, "nameserver 192.168.0.1\n");
	EXPECT_EQ(file_text("/etc/resolv.conf"), host_resolv) << "the host's file is the guest's no more";
	// Through the system resolver, as curl and a browser ask: the device's
	// dnsmasq does not know the name and forwards it.
	out.clear();
	EXPECT_EQ(guest.run("getent ahostsv4 internet.test", &out), 0);
	EXPECT_EQ(out.substr(0, out.find(' ')), testsupport::kInternetAddress) << out;

	out.clear();
	EXPECT_EQ(guest.run("curl -s -m 5 http://internet.test/", &out), 0);
	EXPECT_NE(out.find(testsupport::kInternetPage), std::string::npos) << out;
	EXPECT_EQ(guest.run("ping -q -c1 -W2 198.51.100.1 >/dev/null"), 0);
	// The internet sees the device's WAN address, never the guest's.
	EXPECT_NE(internet.web_log().find(testsupport::kWanAddress), std::string::npos) << internet.web_log();
	EXPECT_EQ(internet.web_log().find("192.168.0.10"), std::string::npos) << internet.web_log();
	EXPECT_EQ(forwarding(), "1\n");
}

TEST(Topology, TheInternetLeavesNothingBehind)
{
	testsupport::DeviceRoot root;
	const std::string before = forwarding();
	// Another table of the device stays as it is.
	ASSERT_EQ(run_cmd("nft add table ip other"), 0);
	std::string netns;
	{
		testsupport::Internet internet(root);
		std::string out;
		EXPECT_EQ(internet.run("readlink /proc/self/ns/net", &out), 0);
		netns = out;
		EXPECT_EQ(run_cmd("ip -4 -o addr show dev wan | grep -q ' 198.51.100.2/24 '"), 0);
		out.clear();
		run_cmd("ip route show default", &out);
		EXPECT_EQ(out.rfind("default via 198.51.100.1 dev wan", 0), 0u) << out;
		out.clear();
		run_cmd("nft list table ip wan", &out);
		EXPECT_NE(out.find("oifname \"wan\" masquerade"), std::string::npos) << out;
		// Only the internet's own namespace has the host's address.
		EXPECT_NE(run_cmd("ip -4 -o addr show | grep -q ' 198.51.100.1/'"), 0);
	}
	EXPECT_NE(run_cmd("ip link show dev wan >/dev/null 2>&1"), 0);
	EXPECT_NE(run_cmd("nft list table ip wan >/dev/null 2>&1"), 0);
	EXPECT_EQ(run_cmd("nft list table ip other >/dev/null 2>&1"), 0);
	EXPECT_EQ(forwarding(), before);
	// No process is left in its namespace.
	std::string left;
	std::error_code ec;
	for (const auto &entry : std::filesystem::directory_iterator("/proc", ec))
		if (std::filesystem::read_symlink(entry.path() / "ns/net", ec).string() + "\n" == netns)
			left += entry.path().filename().string() + " ";
	EXPECT_EQ(left, "");
}

TEST(Topology, UpAndDownInTheBackgroundWithANamedNamespace)
{
	// As `make run` has it: in the background, in a namespace with a name.
	testsupport::DeviceRoot root;
	const std::string script = testsupport::source_dir() + "/scripts/internet ";
	const std::string name = "e2e-internet-" + std::to_string(getpid());
	std::string out;
	ASSERT_EQ(run_cmd(script + "up " + root.path() + " --netns " + name + " 2>&1", &out), 0) << out;
	EXPECT_EQ(out.rfind("internet up: namespace /run/netns/" + name + ",", 0), 0u) << out;
	std::string supervisor = root.read_file("/var/internet/supervisor.pid");
	supervisor = supervisor.substr(0, supervisor.find('\n'));
	EXPECT_EQ(run_cmd("ps -o stat= -p " + supervisor + " | grep -qv Z"), 0);
	out.clear();
	EXPECT_EQ(run_cmd("curl -s -m 5 http://198.51.100.1/", &out), 0);
	EXPECT_NE(out.find(testsupport::kInternetPage), std::string::npos) << out;
	out.clear();
	EXPECT_NE(run_cmd(script + "up " + root.path() + " --netns " + name + " 2>&1", &out), 0) << "up twice";

	EXPECT_EQ(run_cmd(script + "down " + root.path()), 0);
	// Gone, or a zombie that init has not reaped yet.
	EXPECT_NE(run_cmd("ps -o stat= -p " + supervisor + " | grep -qv Z"), 0);
	EXPECT_NE(run_cmd("ip netns list | grep -qw " + name), 0);
	EXPECT_NE(run_cmd("ip link show dev wan >/dev/null 2>&1"), 0);
	EXPECT_EQ(run_cmd(script + "down " + root.path() + " 2>/dev/null"), 0) << "down when down";
}

TEST(Topology, ADeviceNamespaceGivenByName)
{
	// `make run`'s device lives in a named namespace, a bind mount rather than a link.
	testsupport::DeviceRoot root;
	const std::string script = testsupport::source_dir() + "/scripts/internet ";
	const std::string device = "e2e-device-" + std::to_string(getpid());
	ASSERT_EQ(run_cmd("ip netns add " + device + " && ip -n " + device + " link set lo up"), 0);
	std::string out;
	EXPECT_EQ(run_cmd(script + "up " + root.path() + " --device-netns " + device + " 2>&1", &out), 0) << out;
	out.clear();
	run_cmd("ip -n " + device + " -4 -o addr show dev wan", &out);
	EXPECT_NE(out.find("198.51.100.2/24"), std::string::npos) << out;
	EXPECT_EQ(run_cmd(script + "down " + root.path()), 0);
	EXPECT_NE(run_cmd("ip -n " + device + " link show dev wan >/dev/null 2>&1"), 0);
	run_cmd("ip netns del " + device);
}

TEST(Topology, TheInternetRefusesTheHostsOwnNetwork)
{
	// This test's parent runs in the host's namespace.
	testsupport::DeviceRoot root;
	std::string out;
	EXPECT_EQ(run_cmd("timeout 10 " + testsupport::source_dir() + "/scripts/internet run " + root.path() +
				  " --device-pid " + std::to_string(getppid()) + " 2>&1",
			  &out),
		  1);
	EXPECT_NE(out.find("refusing to change the host's network"), std::string::npos) << out;
	EXPECT_FALSE(root.exists("/var/internet/www"));
}

} // namespace
