// A guest's IPv6 before its login, after it and after its removal: held
// to the device's DNS and web ports, redirected, then let through from the
// addresses the device learns for its MAC alone, and nothing of it after.
#include "nft_fixture.h"

#include <signal.h>

#include <thread>

using testsupport::Guest;
using testsupport::eventually;
using testsupport::shell_quote;

namespace nfttest {
namespace {

using namespace std::chrono_literals;

/* Prints the source of every UDP datagram to [argv[1]]:9999. */
const char kUdpLog[] =
	"import socket\n"
	"import sys\n"
	"s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
	"s.bind((sys.argv[1], 9999))\n"
	"print('listening', flush=True)\n"
	"while True:\n"
	"    data, peer = s.recvfrom(512)\n"
	"    print('from', peer[0], data.decode(errors='replace'), flush=True)\n";

/*
 * A datagram to [argv[1]]:53, with a destination options header when argv[2]
 * is "dstopts", of 3000 bytes (sent in fragments) when "fragments"; prints
 * "answer" or "silent".
 */
const char kUdpProbe[] =
	"import socket, sys\n"
	"s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
	"if sys.argv[2] == 'dstopts':\n"
	"    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_DSTOPTS, bytes([0, 0, 1, 4, 0, 0, 0, 0]))\n"
	"s.settimeout(1.5)\n"
	"s.sendto(bytes(3000 if sys.argv[2] == 'fragments' else 10), (sys.argv[1], 53))\n"
	"try:\n"
	"    s.recv(512); print('answer')\n"
	"except socket.timeout:\n"
	"    print('silent')\n";

/* Answers every datagram to [argv[1]]:53, whatever its size: a port the guests may reach. */
const char kUdpEcho[] =
	"import socket, sys\n"
	"s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
	"s.bind((sys.argv[1], 53))\n"
	"print('listening', flush=True)\n"
	"while True:\n"
	"    data, peer = s.recvfrom(65535); s.sendto(b'ok', peer)\n";

/* A second address of the device, whose port 53 is an echo. */
constexpr const char *kEcho6 = "fd00::2";

class Ipv6Test : public NftTest {
protected:
	std::unique_ptr<testsupport::Process> udp_log;

	void SetUp() override
	{
		NftTest::SetUp();
		if (HasFatalFailure())
			return;
		listen("redirected6", "::", 4433);
		listen("device6-443", "::", 443);
		listen("device6-8080", "::", 8080);
		listen("far6", kFar6, 80, far.get());
		ASSERT_EQ(testsupport::run_cmd(std::string("ip -6 addr add ") + kEcho6 + "/64 dev br0 nodad"), 0);
		listeners.push_back(std::make_unique<testsupport::Process>(
			std::vector<std::string>{"/usr/bin/python3", "-c", kUdpEcho, kEcho6}, root.host("/var/echo6.log")));
		ASSERT_TRUE(listeners.back()->wait_for_output("listening", 10s)) << listeners.back()->output();
		udp_log = far->start({"/usr/bin/python3", "-c", kUdpLog, kFar6}, root.host("/var/udp-log.log"));
		ASSERT_TRUE(udp_log->wait_for_output("listening", 10s)) << udp_log->output();
	}

	/* Whether a datagram from `g`'s address `src` reaches the far host, tried for `within`. */
	bool reaches_far(const Guest &g, const std::string &src, std::chrono::milliseconds within = 3s)
	{
		static int n = 0;
		return eventually([&] {
			std::string tag = "d" + std::to_string(++n);
			g.run("python3 -c " +
			      shell_quote("import socket,sys; s=socket.socket(socket.AF_INET6,socket.SOCK_DGRAM); "
					  "s.bind((sys.argv[1],0)); s.sendto(sys.argv[3].encode(),(sys.argv[2],9999))") +
			      " " + src + " " + kFar6 + " " + tag + " 2>/dev/null");
			return udp_log->wait_for_output("from " + src + " " + tag, 300ms);
		}, within);
	}

	static std::string udp_probe(const Guest &g, const std::string &how)
	{
		std::string out;
		g.run("python3 -c " + shell_quote(kUdpProbe) + " " + kEcho6 + " " + how, &out);
		return out;
	}
};

TEST_F(Ipv6Test, AHeldGuestReachesOnlyThePortalsPortsAndNoOddPacket)
{
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	Guest outside("vlan20", "192.168.0.20/24");	/* not a portal port */
	add_ipv6(guest, "fd00::10");
	add_ipv6(outside, "fd00::20");

	const std::string far6 = std::string("http://[") + kFar6 + "]";
	struct {
		const char *what;
		std::string url, expected;
	} web[] = {
		{"HTTP elsewhere lands on the redirect port", far6 + "/", "redirected6"},
		{"HTTPS elsewhere lands on the device's 443", far6 + ":443/", "device6-443"},
		{"the device's 443", "http://[fd00::1]:443/", "device6-443"},
		{"another port of the device", "http://[fd00::1]:8080/", ""},
	};
	for (const auto &c : web)
		EXPECT_EQ(reached(guest, c.url), c.expected) << c.what;
	EXPECT_EQ(reached(outside, "http://[fd00::1]:8080/"), "device6-8080");
	EXPECT_FALSE(pings(guest, kFar6));
	EXPECT_FALSE(pings(guest, "fd00::1"));
	EXPECT_FALSE(reaches_far(guest, "fd00::10", 1s));

	// DNS on the device, but not fragmented nor behind an extension header
	std::string dns;
	guest.run("dig +short +time=1 +tries=1 @fd00::1 internet.test", &dns);
	EXPECT_EQ(dns, "198.51.100.1\n");
	EXPECT_EQ(udp_probe(guest, "plain"), "answer\n");
	EXPECT_EQ(udp_probe(guest, "dstopts"), "silent\n");
	EXPECT_EQ(udp_probe(guest, "fragments"), "silent\n");
	// from a port no portal guards all of it is answered: the probes can see it
	EXPECT_EQ(udp_probe(outside, "dstopts"), "answer\n");
	EXPECT_EQ(udp_probe(outside, "fragments"), "answer\n");
}

TEST_F(Ipv6Test, TheLearnedAddressesOfTheAuthorisedMacPassUntilItsRemoval)
{
	start_portald();
	guard({"vlan10", "vlan11", "vlan12"});
	Guest guest("vlan10", "192.168.0.10/24");
	Guest other("vlan11", "192.168.0.11/24");
	add_ipv6(guest, "fd00::10");
	add_ipv6(other, "fd00::11");
	ASSERT_EQ(authorise(guest), "0");

	// its address passes once the device has asked who holds it
	EXPECT_TRUE(reaches_far(guest, "fd00::10"));
	EXPECT_EQ(reached(guest, std::string("http://[") + kFar6 + "]/"), "far6") << "no web through";
	// and an address it takes later, as a temporary one
	ASSERT_EQ(guest.run("ip -6 addr add fd00::99/64 dev eth0 nodad"), 0);
	EXPECT_TRUE(reaches_far(guest, "fd00::99"));
	std::string auth6 = nft("list set bridge portal auth6");
	for (const char *a : {"fd00::10", "fd00::99"})
		EXPECT_NE(auth6.find(std::string(a) + " . " + guest.mac() + " . \"vlan10\""), std::string::npos) << auth6;
	// never one outside the prefix of the bridge
	ASSERT_EQ(guest.run("ip -6 addr add fd99::10/64 dev eth0 nodad"), 0);
	EXPECT_FALSE(reaches_far(guest, "fd99::10", 1500ms));
	// nor another guest with an address of its own, or with the guest's
	EXPECT_FALSE(reaches_far(other, "fd00::11", 1500ms));
	ASSERT_EQ(other.run("ip -6 addr add fd00::98/64 dev eth0 nodad"), 0);
	EXPECT_FALSE(reaches_far(other, "fd00::98", 1500ms));
	{
		// nor the guest's MAC on another port, from an address not learned for it
		Guest spoofer("vlan12", "192.168.0.12/24", guest.mac());
		add_ipv6(spoofer, "fd00::50");
		EXPECT_FALSE(reaches_far(spoofer, "fd00::50", 1500ms));
	}
	/* The guest's own frames may move its MAC back to vlan10 while the
	 * spoofer's address is learned: then it is bound to vlan10, where only
	 * the guest sends, never to the spoofer's port. */
	EXPECT_EQ(nft("list set bridge portal auth6").find("fd00::50 . " + guest.mac() + " . \"vlan12\""),
		  std::string::npos);
	EXPECT_EQ(nft("list set bridge portal auth6").find("fd99::10"), std::string::npos);

	// the removal takes every address along at once
	auto stream = guest.start({"ping", "-6", "-i", "0.2", "-I", "fd00::10", kFar6}, root.host("/var/stream.log"));
	ASSERT_TRUE(stream->wait_for_output("bytes from", 5s)) << stream->output();
	ASSERT_EQ(request("del_auth_user", R"({"Ip":"192.168.0.10","Temp":false})"), "0");
	EXPECT_EQ(nft("list set bridge portal auth6").find("fd00::"), std::string::npos);
	EXPECT_EQ(nft("list set bridge portal guests6").find(guest.mac()), std::string::npos);
	size_t answers = stream->output().size();
	std::this_thread::sleep_for(1500ms);
	EXPECT_EQ(stream->output().substr(answers).find("bytes from"), std::string::npos) << stream->output();
	for (const char *a : {"fd00::10", "fd00::99"})
		EXPECT_FALSE(reaches_far(guest, a, 1s)) << a;
	EXPECT_FALSE(pings(guest, kFar));
}

TEST_F(Ipv6Test, Ipv6TrafficKeepsAGuestFromAgingOut)
{
	start_portald("60");	/* 60 device seconds go by in one real second */
	guard();
	open_events();
	Guest guest("vlan10", "192.168.0.10/24");
	add_ipv6(guest, "fd00::10");
	ASSERT_EQ(request("set_aging_time", R"({"ExpireTime":0,"AgingTime":120})"), "0");
	ASSERT_EQ(authorise(guest, 0), "0");
	ASSERT_TRUE(reaches_far(guest, "fd00::10"));

	// IPv6 alone for twice the aging time: still there
	{
		auto busy = guest.start({"ping", "-6", "-i", "0.2", kFar6}, root.host("/var/busy.log"));
		EXPECT_EQ(next_event(4000), "");
	}
	// then idle: it ages out, its IPv6 with it
	EXPECT_EQ(next_event(6000), R"({"Ip":"192.168.0.10"})");
	EXPECT_TRUE(eventually([&] { return nft("list set bridge portal auth6").find("fd00::10") == std::string::npos; }));
	EXPECT_FALSE(reaches_far(guest, "fd00::10", 1s));
}

// However many addresses a guest answers for, the kernel holds a few dozen of them.
TEST_F(Ipv6Test, AMacGetsNoMoreThanItsShareOfAddresses)
{
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	ASSERT_EQ(authorise(guest), "0");
	std::string batch;
	for (int i = 1; i <= 40; i++)
		batch += "neigh replace fd00::1:" + std::to_string(i) + " lladdr " + guest.mac() + " dev br0 nud reachable\n";
	root.write_file("/var/neigh6.batch", batch);
	ASSERT_EQ(testsupport::run_cmd("ip -batch " + root.host("/var/neigh6.batch")), 0);
	auto learned = [&] {
		std::string set = nft("list set bridge portal auth6");
		size_t n = 0;
		for (size_t at = set.find("fd00::1:"); at != std::string::npos; at = set.find("fd00::1:", at + 1))
			n++;
		return n;
	};
	EXPECT_TRUE(eventually([&] { return learned() == 32; })) << learned();
	EXPECT_TRUE(portald->wait_for_output("32 addresses already", 5s)) << portald->output();
	EXPECT_EQ(learned(), 32u);
}

// A backend restarted after a crash learns the addresses anew, and they go with the session as before.
TEST_F(Ipv6Test, ARestartAfterACrashLearnsTheAddressesAgain)
{
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	add_ipv6(guest, "fd00::10");
	ASSERT_EQ(authorise(guest), "0");
	ASSERT_TRUE(reaches_far(guest, "fd00::10"));

	portald->signal(SIGKILL);
	portald->wait(5s);
	EXPECT_TRUE(reaches_far(guest, "fd00::10", 1s)) << "the kernel's sets hold while it is down";
	start_portald();
	EXPECT_TRUE(eventually([&] {
		return nft("list set bridge portal auth6").find("fd00::10 . " + guest.mac()) != std::string::npos;
	})) << portald->output();
	EXPECT_TRUE(reaches_far(guest, "fd00::10"));
	ASSERT_EQ(request("del_auth_user", R"({"Ip":"192.168.0.10","Temp":false})"), "0");
	EXPECT_EQ(nft("list set bridge portal auth6").find("fd00::10"), std::string::npos);
	EXPECT_FALSE(reaches_far(guest, "fd00::10", 1s));
}

} // namespace
} // namespace nfttest
