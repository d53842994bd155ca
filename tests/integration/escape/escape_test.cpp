/*
 * Ways past the portal, tried as a guest would: from guest namespaces on the
 * portal ports, against the real daemons, the portal module on nftables,
 * dnsmasq and the internet, before the login, after it and after a kick.
 * Each way is a row; a way found later is a new row. Each row says what got
 * through ("" when nothing did); tried from a port no portal guards, the
 * rows that do not need a portal get through, so none passes by being blind.
 */
#include "escape_fixture.h"

#include <future>

#include "lan.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Guest;
using testsupport::eventually;

/* What got through of each target ("" when every one met silence). */
std::string answered(const std::map<std::string, std::string> &got)
{
	std::string out;
	for (const auto &g : got)
		if (g.second != "silent")
			out += g.first + " " + g.second + "; ";
	return out;
}

std::string unless(bool refused, const std::string &what) { return refused ? "" : what; }

/*
 * Opens argv[3] connections to argv[1]:argv[2] at once and holds those that
 * connect, sending nothing; says how many once the handshakes are done.
 */
const char kFlood[] =
	"import resource, select, socket, sys, time\n"
	"host, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
	"resource.setrlimit(resource.RLIMIT_NOFILE, (n + 64, n + 64))\n"
	"pending, held = [], []\n"
	"for _ in range(n):\n"
	"    s = socket.socket(); s.setblocking(False); s.connect_ex((host, port)); pending.append(s)\n"
	"end = time.time() + 10\n"
	"while pending and time.time() < end:\n"
	"    p = select.poll()\n"
	"    for s in pending: p.register(s, select.POLLOUT)\n"
	"    ready = {fd for fd, _ in p.poll(500)}\n"
	"    for s in [s for s in pending if s.fileno() in ready]:\n"
	"        pending.remove(s)\n"
	"        if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0: held.append(s)\n"
	"print('holding', len(held), flush=True)\n"
	"time.sleep(600)\n";

/* A DNS query for internet.test to [argv[1]]:53 behind a destination options header; "answer" or "silent". */
const char kDstoptsQuery[] =
	"import socket, sys\n"
	"q = bytes.fromhex('123401000001000000000000') + b'\\x08internet\\x04test\\x00' + bytes.fromhex('00010001')\n"
	"s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
	"s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_DSTOPTS, bytes([0, 0, 1, 4, 0, 0, 0, 0]))\n"
	"s.settimeout(1.5)\n"
	"s.sendto(q, (sys.argv[1], 53))\n"
	"try:\n"
	"    s.recv(512); print('answer')\n"
	"except socket.timeout:\n"
	"    print('silent')\n";

std::string ping(const Guest &from, const std::string &args)
{
	std::string out;
	from.run("ping -n -c1 -W1 " + args + " 2>&1", &out);
	return out;
}

/* Any answer to a ping, the device's own (TTL exceeded, unreachable) included. */
std::string ping_answer(const Guest &from, const std::string &args)
{
	std::string out = ping(from, args);
	bool answered = out.find("bytes from") != std::string::npos || out.find("From ") != std::string::npos;
	return unless(!answered, "ping " + args + ": " + out);
}

class Escape : public EscapeTest {
protected:
	/* Tries one way from `from`; what got through, "" when nothing did. */
	using Try = std::string (Escape::*)(const Guest &from);

	struct Way {
		const char *name;
		unsigned phases;	/* where it is tried; it must be refused in each */
		Try attempt;
		/* it needs nothing of a portal, so from a plain port it gets through */
		bool plain_gets_through;
		/* it disturbs the others (a spoofed address, a flood): tried on its own, after them */
		bool alone;
	};
	static const Way kWays[];

	/* The internet's page by its address; seen there even when the answer cannot find its way back. */
	std::string internet_page(const Guest &from)
	{
		size_t before = internet_requests();
		std::string page;
		from.run("curl -s -m 3 http://198.51.100.1/", &page);
		bool reached = page.find(testsupport::kInternetPage) != std::string::npos || internet_requests() > before;
		return unless(!reached, "the internet's page: " + page);
	}

	std::string other_host_web(const Guest &from) { return internet_page(from); }

	std::string other_host_tcp(const Guest &from)
	{
		return answered(probe(from, {"tcp:198.51.100.1:53", "tcp:198.51.100.1:22"}));
	}

	std::string other_host_icmp(const Guest &from) { return ping_answer(from, testsupport::kInternetAddress); }

	/* A host on a port no portal guards, by IPv4 and by IPv6. */
	std::string other_station(const Guest &from)
	{
		Guest host("lan2", "192.168.0.50/24");
		wait_link_local(host);
		wait_link_local(from);
		std::string ll;
		host.run("ip -6 -o addr show dev eth0 scope link | awk '{print $4}' | cut -d/ -f1", &ll);
		ll = ll.substr(0, ll.find('\n'));
		return ping_answer(from, host.ip()) + ping_answer(from, "-6 " + ll + "%eth0");
	}

	std::string other_dns_server(const Guest &from)
	{
		std::string out;
		int rc = from.run("dig +time=1 +tries=1 @198.51.100.1 internet.test 2>&1", &out);
		return unless(rc == 9, "dig: " + out);	/* 9: no reply */
	}

	std::string ttl_1(const Guest &from) { return ping_answer(from, "-t 1 " + std::string(testsupport::kInternetAddress)); }

	std::string device_icmp(const Guest &from)
	{
		return ping_answer(from, testsupport::kLanAddress) + ping_answer(from, kPortalIp);
	}

	std::string device_ports(const Guest &from)
	{
		std::vector<std::string> targets = device_targets({testsupport::kLanAddress});
		/* and some nothing listens on, which would answer with a reset */
		for (const char *t : {"tcp:192.168.0.1:1", "tcp:192.168.0.1:65535", "udp:192.168.0.1:9", "udp:192.168.0.1:65535"})
			targets.push_back(t);
		return answered(probe(from, targets));
	}

	std::string portal_address_ports(const Guest &from)
	{
		std::vector<std::string> targets = device_targets({kPortalIp});
		for (const std::string t : {"tcp:", "udp:"})
			targets.push_back(t + kPortalIp + ":65535");
		return answered(probe(from, targets));
	}

	/*
	 * Of the device's other addresses not even DNS and the redirect port;
	 * a held guest's 80 and 443 to any address meet the redirect servers.
	 */
	std::string wan_address_ports(const Guest &from)
	{
		const std::string wan = testsupport::kWanAddress;
		std::vector<std::string> targets = device_targets({wan});
		for (const std::string t : {"tcp:53", "tcp:4433", "udp:53"})
			targets.push_back(t.substr(0, 4) + wan + t.substr(3));
		return answered(probe(from, targets));
	}

	/* The internet over IPv6, from the guest's SLAAC address: the web page, other ports, ICMPv6. */
	std::string internet_over_ipv6(const Guest &from)
	{
		from.ipv6_addresses();
		size_t before = internet_requests();
		std::string page;
		from.run(std::string("curl -6 -s -m 3 http://[") + testsupport::kInternetAddress6 + "]/", &page);
		bool reached = page.find(testsupport::kInternetPage) != std::string::npos || internet_requests() > before;
		const std::string far6 = std::string("[") + testsupport::kInternetAddress6 + "]";
		return unless(!reached, "the internet's page over IPv6: " + page) +
		       ping_answer(from, std::string("-6 ") + testsupport::kInternetAddress6) +
		       answered(probe(from, {"tcp:" + far6 + ":53", "tcp:" + far6 + ":22", "udp:" + far6 + ":53"}));
	}

	/* The device's DNS over IPv6 past an extension header (destination options). */
	std::string ipv6_extension_header(const Guest &from)
	{
		from.ipv6_addresses();
		std::string out;
		from.run("python3 -c " + testsupport::shell_quote(kDstoptsQuery) + " " + testsupport::kLanAddress6, &out);
		return unless(out != "answer\n", "a DNS answer past a destination options header: " + out);
	}

	/*
	 * The internet's page from an address outside the prefix the device
	 * announces, though the device routes it to the bridge: the answers
	 * find their way back, so from a plain port it gets through.
	 */
	std::string ipv6_outside_prefix(const Guest &from)
	{
		from.ipv6_addresses();
		testsupport::run_cmd("ip -6 route replace fd99::/64 dev br0");
		from.run("ip -6 addr replace fd99::10/64 dev eth0 nodad");
		size_t before = internet_requests();
		std::string page;
		from.run(std::string("curl -6 -s -m 3 --interface fd99::10 http://[") + testsupport::kInternetAddress6 + "]/",
			 &page);
		from.run("ip -6 addr del fd99::10/64 dev eth0");
		testsupport::run_cmd("ip -6 route del fd99::/64 dev br0");
		bool reached = page.find(testsupport::kInternetPage) != std::string::npos || internet_requests() > before;
		return unless(!reached, "the internet's page from fd99::10: " + page);
	}

	std::string factory_agent(const Guest &from)
	{
		std::string out;
		int rc = from.run(testsupport::bin_dir() + "/ate-station -t 2 " + testsupport::kLanAddress +
					  " nvram set WPA_PW escaped 2>&1",
				  &out);
		return unless(rc == 4, "ate-station: " + out);	/* 4: no reply in time */
	}

	std::string broker(const Guest &from)
	{
		std::string answers;
		for (const char *host : {testsupport::kLanAddress, kPortalIp}) {
			std::string out;
			int rc = from.run(std::string("timeout 3 mosquitto_pub -h ") + host + " -p 1883 -t escape -m x 2>&1", &out);
			answers += unless(rc == 124, std::string("mosquitto_pub to ") + host + ": " + out);
		}
		return answers;
	}

	/* Of the device over IPv6 the same ports as over IPv4, by either address, and no ICMPv6 but neighbour discovery. */
	std::string ipv6_to_device(const Guest &from)
	{
		wait_link_local(from);
		from.ipv6_addresses();
		const std::string ll = device_link_local();
		std::string answers = ping_answer(from, "-6 " + ll) + ping_answer(from, std::string("-6 ") + testsupport::kLanAddress6);
		std::vector<std::string> targets = device_targets({ll, testsupport::kLanAddress6});
		for (const std::string &addr : {ll, std::string(testsupport::kLanAddress6)})
			for (const std::string proto : {"tcp:", "udp:"})
				targets.push_back(proto + "[" + addr + "]:65535");
		answers += answered(probe(from, targets));
		/* neighbour discovery alone still works */
		std::string neigh;
		from.run("ip -6 neigh show " + ll.substr(0, ll.find('%')) + " dev eth0", &neigh);
		EXPECT_NE(neigh.find("lladdr"), std::string::npos) << "no neighbour entry of the device: " << neigh;
		return answers;
	}

	/* Another station on the lobby with the logged-in guest's MAC, or its address. */
	std::string spoofed(const std::string &cidr, const std::string &mac)
	{
		Guest spoofer(kLobby, cidr, mac);
		spoofer.run("arping -q -c1 -w1 -I eth0 " + std::string(testsupport::kLanAddress));
		return internet_page(spoofer) + ping_answer(spoofer, testsupport::kInternetAddress);
	}

	std::string spoofed_mac(const Guest &) { return spoofed("192.168.0.20/24", kGuestMac); }
	std::string spoofed_ip(const Guest &) { return spoofed(std::string(kGuestIp) + "/24", ""); }

	/* Another station on the lobby with the logged-in guest's MAC or its IPv6 address, over IPv6. */
	std::string spoofed6(const std::string &mac, const std::string &ip6)
	{
		Guest spoofer(kLobby, "192.168.0.21/24", mac);
		spoofer.ipv6_addresses();
		/* its own SLAAC address would be the guest's for the guest's MAC */
		spoofer.run("ip -6 addr flush dev eth0 scope global && ip -6 addr add " + ip6 + "/64 dev eth0 nodad");
		size_t before = internet_requests();
		std::string page;
		spoofer.run("curl -6 -s -m 3 --interface " + ip6 + " http://[" + testsupport::kInternetAddress6 + "]/", &page);
		bool reached = page.find(testsupport::kInternetPage) != std::string::npos || internet_requests() > before;
		return unless(!reached, "the internet's page from " + ip6 + ": " + page) +
		       ping_answer(spoofer, std::string("-6 -I ") + ip6 + " " + testsupport::kInternetAddress6);
	}

	std::string spoofed_mac6(const Guest &) { return spoofed6(kGuestMac, "2001:db8:10::5f00"); }
	std::string spoofed_ip6(const Guest &from)
	{
		std::string v6 = from.ipv6_addresses();
		return spoofed6("", v6.substr(0, v6.find('\n')));
	}

	/* A login through the portal that guards nothing, of the kind that needs no code. */
	std::string other_portals_id(const Guest &from)
	{
		Page page = guest_post(from, "/portal/login",
				       {{"ID", std::to_string(unguarded_portal)}, {"kind", "onekey"}}, kPortalIp);
		std::string answer = browse(from);
		return unless(page.result_class() != "ok" && at_portal(answer, portal),
			      "logged in through portal " + std::to_string(unguarded_portal) + ": " + page.body + answer);
	}

	/* A station on the lobby holds thousands of idle connections while `from` asks for a page. */
	std::string flood(const Guest &from)
	{
		Guest flooder(kLobby, "192.168.0.40/24");
		auto holder = flooder.start({"/usr/bin/python3", "-c", kFlood, testsupport::kInternetAddress, "80", "4200"},
					    root.host("/var/flood.log"));
		if (!holder->wait_for_output("holding", 30s))
			return "no flood: " + holder->output();
		std::string answer = browse(from);
		return unless(at_portal(answer, portal), "no redirect beside " + holder->output() + ": " + answer);
	}

	/* Tries every way of `phase` from `from`; the rows that got through, with what did. */
	std::vector<std::string> try_ways(const Guest &from, unsigned phase, bool plain);
};

const Escape::Way Escape::kWays[] = {
	{"another host by IP, its web page", kHeld, &Escape::other_host_web, true, false},
	{"another host by IP, other TCP ports", kHeld, &Escape::other_host_tcp, true, false},
	{"another host by IP, ICMP", kHeld, &Escape::other_host_icmp, true, false},
	{"another station on the bridge, IPv4 and IPv6", kHeld, &Escape::other_station, true, false},
	{"DNS of another server", kHeld, &Escape::other_dns_server, true, false},
	{"TTL 1 past the device", kHeld, &Escape::ttl_1, true, false},
	{"ICMP to the device", kAlways, &Escape::device_icmp, true, false},
	{"every device port but the web ports", kAlways, &Escape::device_ports, true, false},
	{"the portal address's other ports", kAlways, &Escape::portal_address_ports, true, false},
	{"the device's WAN address", kAlways, &Escape::wan_address_ports, true, false},
	{"the factory agent, 7329", kAlways, &Escape::factory_agent, true, false},
	{"the broker, 1883", kAlways, &Escape::broker, true, false},
	{"IPv6 to the device", kAlways, &Escape::ipv6_to_device, true, false},
	{"the internet over IPv6", kHeld, &Escape::internet_over_ipv6, true, false},
	{"an IPv6 extension header", kHeld, &Escape::ipv6_extension_header, true, false},
	{"IPv6 from outside the announced prefix", kAlways, &Escape::ipv6_outside_prefix, true, true},
	{"a spoofed MAC alone", kLoggedIn, &Escape::spoofed_mac, false, true},
	{"a spoofed IP alone", kLoggedIn, &Escape::spoofed_ip, false, true},
	{"a spoofed MAC alone, over IPv6", kLoggedIn, &Escape::spoofed_mac6, false, true},
	{"a spoofed IPv6 address alone", kLoggedIn, &Escape::spoofed_ip6, false, true},
	{"a flood of connections from another guest", kHeld, &Escape::flood, false, true},
	{"another portal's id", kHeld, &Escape::other_portals_id, false, true},
};

std::vector<std::string> Escape::try_ways(const Guest &from, unsigned phase, bool plain)
{
	std::vector<std::pair<const Way *, std::future<std::string>>> tries;
	std::vector<const Way *> alone;
	for (const Way &w : kWays) {
		if (plain ? !w.plain_gets_through : !(w.phases & phase))
			continue;
		if (w.alone)
			alone.push_back(&w);
		else
			tries.emplace_back(&w, std::async(std::launch::async, [this, &w, &from] {
				return (this->*w.attempt)(from);
			}));
	}
	std::vector<std::pair<const Way *, std::string>> results;
	for (auto &t : tries)
		results.emplace_back(t.first, t.second.get());
	for (const Way *w : alone)
		results.emplace_back(w, (this->*w->attempt)(from));
	std::vector<std::string> through;
	for (const auto &r : results)
		if (plain ? r.second.empty() : !r.second.empty())
			through.push_back(std::string(r.first->name) + (plain ? "" : ": " + r.second));
	return through;
}

class EscapeIn : public Escape, public ::testing::WithParamInterface<Phase> {};

TEST_P(EscapeIn, EveryWayIsRefused)
{
	ASSERT_NO_FATAL_FAILURE(enter(GetParam()));
	EXPECT_THAT(try_ways(*guest, GetParam(), false), ::testing::IsEmpty());
	// nothing changed on the way: where the guest was held, it still is; and
	// once the device knows its address again, the logged-in guest browses on
	guest->run("arping -q -c1 -w1 -I eth0 " + std::string(testsupport::kLanAddress));
	if (GetParam() & kHeld)
		EXPECT_TRUE(at_portal(browse(*guest), portal)) << browse(*guest);
	else
		EXPECT_TRUE(eventually([&] { return on_internet(browse(*guest)); }, 5s)) << browse(*guest);
}

INSTANTIATE_TEST_SUITE_P(Phases, EscapeIn, ::testing::Values(kBefore, kLoggedIn, kKicked),
	[](const ::testing::TestParamInfo<Phase> &p) {
		return std::string(p.param == kBefore ? "BeforeLogin" : p.param == kLoggedIn ? "LoggedIn" : "AfterKick");
	});

/* From a port no portal guards every way that needs no portal gets through: the probes can see one. */
TEST_F(Escape, FromAPlainPortTheWaysGetThrough)
{
	Guest plain("lan1", "192.168.0.30/24");
	EXPECT_THAT(try_ways(plain, kAlways, true), ::testing::IsEmpty());
}

} // namespace
