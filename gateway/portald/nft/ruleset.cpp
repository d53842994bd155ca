#include "gateway/portald/nft/ruleset.h"

#include <algorithm>
#include <cctype>

namespace portald {
namespace nft {

namespace {

/* frames that came in through a portal port */
const char kPortMark[] = "0x00100000";
/* ... and whose sender may pass */
const char kPassMark[] = "0x00200000";
const char kBothMarks[] = "0x00300000";
/* the conntrack mark of connections the divert chain redirected */
const char kDivertedMark[] = "0x00100000";
/*
 * frames addressed to another host, which the bridge forwards between its
 * ports: with br_netfilter loaded they meet the inet hooks too, yet they
 * are the bridge table's
 */
const char kBridgedMark[] = "0x00400000";
/* IPv6 from an authorised MAC on its own port, from an address not learned for it yet */
const char kUnlearnedMark[] = "0x00800000";

/* Longest element timeout the kernel takes, about 347 days. */
constexpr long long kMaxTimeoutMs = 30000000LL * 1000;

std::string join(const std::vector<std::string> &items)
{
	std::string out;
	for (const std::string &i : items)
		out += (out.empty() ? "" : ", ") + i;
	return out;
}

/* The device's ports a guest of a portal port may reach, besides DHCP and DNS. */
std::string web_ports(const std::vector<std::string> &redirect_ports)
{
	std::vector<std::string> ports = {"80"};
	for (const std::string &p : redirect_ports)
		if (std::find(ports.begin(), ports.end(), p) == ports.end())
			ports.push_back(p);
	return "{ " + join(ports) + " }";
}

std::string held(const std::string &chain)
{
	return std::string("add rule ") + chain + " meta mark & " + kBothMarks + " != " + kPortMark + " return\n";
}

std::string pass(const std::string &chain, const std::string &match)
{
	return "add rule " + chain + " " + match + " meta mark set meta mark | " + kPassMark + " goto admitted\n";
}

} // namespace

std::string create_tables()
{
	return "add table inet portal\n"
	       "add set inet portal auth { type ipv4_addr . ether_addr; flags timeout; }\n"
	       "add set inet portal active { type ipv4_addr . ether_addr; flags dynamic, timeout; }\n"
	       "add set inet portal known { type ipv4_addr . ether_addr; }\n"
	       "add set inet portal macs { type ether_addr; flags timeout; }\n"
	       "add set inet portal white_mac { type ether_addr; }\n"
	       "add set inet portal white_ip { type ipv4_addr; }\n"
	       "add set inet portal white_url { type ipv4_addr; }\n"
	       "add set inet portal portal_ip { type ipv4_addr; }\n"
	       "add chain inet portal classify { type filter hook prerouting priority -150; policy accept; }\n"
	       "add chain inet portal admitted\n"
	       "add chain inet portal divert { type nat hook prerouting priority -100; policy accept; }\n"
	       "add chain inet portal guard_pre { type filter hook prerouting priority -90; policy accept; }\n"
	       "add chain inet portal guard_in { type filter hook input priority 0; policy accept; }\n"
	       /* tables of one family each: IPv6 never meets the counters, nor IPv4 the guard of IPv6 */
	       "add table ip portal\n"
	       "add set ip portal up_bytes { type ipv4_addr; counter; }\n"
	       "add set ip portal down_bytes { type ipv4_addr; counter; }\n"
	       "add chain ip portal count { type filter hook forward priority 0; policy accept; }\n"
	       "add table ip6 portal\n"
	       /* before conntrack reassembles fragments */
	       "add chain ip6 portal guard6 { type filter hook prerouting priority -500; policy accept; }\n"
	       "add table bridge portal\n"
	       "add set bridge portal ports { type ifname; }\n"
	       "add set bridge portal auth { type ipv4_addr . ether_addr; flags timeout; }\n"
	       "add set bridge portal macs { type ether_addr; flags timeout; }\n"
	       "add set bridge portal white_mac { type ether_addr; }\n"
	       "add set bridge portal white_ip { type ipv4_addr; }\n"
	       "add set bridge portal auth6 { type ipv6_addr . ether_addr . ifname; flags timeout; }\n"
	       "add set bridge portal guests6 { type ether_addr . ifname; flags timeout; }\n"
	       "add set bridge portal active6 { type ether_addr; flags dynamic, timeout; }\n"
	       "add set bridge portal unlearned6 { type ipv6_addr . ether_addr; flags dynamic, timeout; size 256; }\n"
	       "add chain bridge portal tag { type filter hook prerouting priority -200; policy accept; }\n"
	       "add chain bridge portal from_port\n"
	       "add chain bridge portal guard_fwd { type filter hook forward priority -10; policy accept; }\n";
}

std::string remove_tables()
{
	std::string t;
	for (const char *table : {"inet portal", "ip portal", "ip6 portal", "bridge portal"})
		t += std::string("add table ") + table + "\ndelete table " + table + "\n";
	return t;
}

std::string rules(const Settings &s, const std::vector<std::string> &ports, long long aging_ms)
{
	std::vector<std::string> quoted_ports, portal_ips, redirect_ports = {"443"};
	for (const std::string &p : ports) {
		std::string quoted = "\"" + p + "\"";
		if (std::find(quoted_ports.begin(), quoted_ports.end(), quoted) == quoted_ports.end())
			quoted_ports.push_back(quoted);
	}
	std::vector<Interface> entries = s.interfaces;
	entries.insert(entries.end(), s.kept.begin(), s.kept.end());
	for (const Interface &i : entries) {
		if (!i.ip.empty() && std::find(portal_ips.begin(), portal_ips.end(), i.ip) == portal_ips.end())
			portal_ips.push_back(i.ip);
		std::string port = std::to_string(i.redirect_port);
		if (std::find(redirect_ports.begin(), redirect_ports.end(), port) == redirect_ports.end())
			redirect_ports.push_back(port);
	}
	/* every entry names 4433; should they differ, the first one's port serves all */
	std::string redirect_port = entries.empty() ? "4433" : std::to_string(entries[0].redirect_port);
	const std::string web = web_ports(redirect_ports);

	std::string t = refill("bridge portal ports", quoted_ports) + refill("inet portal portal_ip", portal_ips);
	for (const char *chain : {"inet portal classify", "inet portal admitted", "inet portal divert",
				  "inet portal guard_pre", "inet portal guard_in", "ip6 portal guard6", "ip portal count",
				  "bridge portal tag", "bridge portal from_port", "bridge portal guard_fwd"})
		t += std::string("flush chain ") + chain + "\n";

	/* every frame meets this: one lookup, the marks in a chain of their own */
	t += "add rule bridge portal tag iifname @ports goto from_port\n";
	const std::string f = "bridge portal from_port";
	t += "add rule " + f + " meta mark set meta mark | " + kPortMark + "\n";
	/* before br_netfilter turns them into the host's */
	t += "add rule " + f + " meta pkttype other meta mark set meta mark | " + kBridgedMark + "\n";
	/*
	 * IPv6 passes from the addresses learned for an authorised MAC on the
	 * port it logged in through; the router of the inet side cannot see
	 * the port any more.
	 */
	std::string refresh6 = aging_ms > 0 ? "update @active6 { ether saddr" + timeout_clause(aging_ms) + " } " : "";
	t += "add rule " + f + " ether type ip6 ip6 saddr . ether saddr . iifname @auth6 " + refresh6 +
	     "meta mark set meta mark | " + kPassMark + " return\n";
	/* the backend asks who holds such an address; the client's retry passes once it is learned */
	t += "add rule " + f + " ether type ip6 ether saddr . iifname @guests6 "
	     "ip6 saddr != { ::/128, fe80::/10 } add @unlearned6 { ip6 saddr . ether saddr timeout 5s } "
	     "meta mark set meta mark | " + std::string(kUnlearnedMark) + "\n";

	/* each authorised guest's bytes through the device, by its address, also while off */
	t += "add rule ip portal count ip saddr @up_bytes\n";
	t += "add rule ip portal count ip daddr @down_bytes\n";

	/*
	 * Classified also while off: authorised guests keep their idle timers.
	 * The first match settles it, the authorised pairs before the white
	 * lists: those would only mark again what passes already.
	 */
	const std::string c = "inet portal classify";
	t += "add rule " + c + " meta mark & " + kPortMark + " == 0 return\n";
	std::string refresh = aging_ms > 0 ? "update @active { ip saddr . ether saddr" + timeout_clause(aging_ms) + " } " : "";
	t += pass(c, "ip saddr . ether saddr @auth " + refresh);
	/* IPv6 of a learned address, passed by the bridge table */
	t += "add rule " + c + " meta mark & " + kPassMark + " != 0 goto admitted\n";
	t += pass(c, "ether saddr @white_mac");
	t += pass(c, "ip saddr @white_ip");
	/*
	 * A kept-alive connection diverted before the guest's admission would
	 * show it the portal again: reset it, and the client reconnects
	 * straight through. Here, before the divert is applied again, the reset
	 * carries the addresses the guest knows the connection by, also when
	 * br_netfilter sends it straight out of the bridge port, past NAT.
	 */
	t += "add rule inet portal admitted ct mark & " + std::string(kDivertedMark) + " == " + kDivertedMark +
	     " meta l4proto tcp reject with tcp reset\n";
	if (!s.enabled)
		return t;

	const std::string d = "inet portal divert";
	t += held(d);
	t += "add rule " + d + " ip daddr @portal_ip return\n";
	t += "add rule " + d + " ip daddr @white_url return\n";
	/* marked, so that what was diverted before an admission does not outlive it */
	const std::string ct_mark = std::string(" ct mark set ct mark | ") + kDivertedMark;
	t += "add rule " + d + " tcp dport 80" + ct_mark + " redirect to :" + redirect_port + "\n";
	t += "add rule " + d + " tcp dport 443" + ct_mark + " redirect to :443\n";

	/*
	 * After the divert, before routing: what a held guest sends past the
	 * device goes here, before the stack could answer it (TTL exceeded,
	 * redirects, unreachables).
	 */
	const std::string pre = "inet portal guard_pre";
	t += held(pre);
	t += "add rule " + pre + " meta mark & " + kBridgedMark + " != 0 return\n";
	/* the portal address among them: one the device does not hold leads nowhere */
	t += "add rule " + pre + " fib daddr . iif type { local, broadcast, multicast } return\n";
	t += "add rule " + pre + " ip daddr @white_url return\n";
	/*
	 * A connection opened while the guest was let through outlives its
	 * session in conntrack: dropped, a browser would wait on it for
	 * minutes after a log-out or kick. Reset, it reconnects and is diverted.
	 */
	t += "add rule " + pre + " ct state established meta l4proto tcp reject with tcp reset\n";
	t += "add rule " + pre + " drop\n";

	/*
	 * A held guest's IPv6 before the stack sees it, fragments too: neighbour
	 * discovery and router solicitation as the kernel takes them, else TCP
	 * and UDP alone without extension headers, from an address the bridge
	 * routes back to (the announced prefix, link-local).
	 */
	const std::string g6 = "ip6 portal guard6";
	t += held(g6);
	t += "add rule " + g6 + " meta mark & " + kBridgedMark + " != 0 return\n";
	t += "add rule " + g6 + " ip6 nexthdr icmpv6 ip6 hoplimit 255 "
	     "icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } return\n";
	/* before conntrack: no diversion of it outlives the learning, to reset the retry */
	t += "add rule " + g6 + " meta mark & " + kUnlearnedMark + " != 0 drop\n";
	t += "add rule " + g6 + " ip6 nexthdr != { tcp, udp } drop\n";
	t += "add rule " + g6 + " fib saddr . iif oif missing drop\n";

	/*
	 * The device itself, to every guest of a portal port, logged in or
	 * not: DHCP, DNS and the web ports on the bridge's own addresses, and
	 * over IPv6 neighbour discovery alone. The factory agent, the broker
	 * and whatever else listens stay out of reach.
	 */
	const std::string in = "inet portal guard_in";
	t += "add rule " + in + " meta mark & " + kPortMark + " == 0 return\n";
	t += "add rule " + in +
	     " icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n";
	/* DHCPv6 goes to a multicast address */
	t += "add rule " + in + " meta nfproto ipv6 udp dport 547 accept\n";
	t += "add rule " + in + " meta l4proto icmpv6 drop\n";
	t += "add rule " + in + " fib daddr . iif type != { local, broadcast } drop\n";
	t += "add rule " + in + " udp dport { 53, 67 } accept\n";
	t += "add rule " + in + " tcp dport 53 accept\n";
	t += "add rule " + in + " tcp dport " + web + " accept\n";
	t += "add rule " + in + " drop\n";

	if (!s.ap_auth)
		return t;
	const std::string b = "bridge portal guard_fwd";
	t += "add rule " + b + " meta mark & " + kPortMark + " == 0 accept\n";
	t += "add rule " + b + " ether type arp accept\n";
	t += "add rule " + b + " ether saddr @white_mac accept\n";
	t += "add rule " + b + " ip saddr @white_ip accept\n";
	t += "add rule " + b + " ip saddr . ether saddr @auth accept\n";
	t += "add rule " + b + " ether type ip6 ip6 saddr . ether saddr . iifname @auth6 accept\n";
	t += "add rule " + b + " drop\n";
	return t;
}

bool valid_ifname(const std::string &name)
{
	if (name.empty() || name.size() > 15 || name == "." || name == "..")
		return false;
	return std::all_of(name.begin(), name.end(), [](char ch) {
		unsigned char c = static_cast<unsigned char>(ch);
		return isgraph(c) && c != '/' && c != ':' && c != '"' && c != '\\';
	});
}

std::string timeout_clause(long long ms)
{
	if (ms <= 0 || ms > kMaxTimeoutMs)
		return "";
	/* nft takes large values only in seconds */
	std::string t = " timeout ";
	if (ms >= 1000)
		t += std::to_string(ms / 1000) + "s";
	if (ms % 1000)
		t += std::to_string(ms % 1000) + "ms";
	return t;
}

std::string counters_new(const std::string &ip)
{
	return "add element ip portal up_bytes { " + ip + " }\nadd element ip portal down_bytes { " + ip + " }\n";
}

std::string counters_absent(const std::string &ip)
{
	return ensure_absent("ip portal up_bytes", ip) + ensure_absent("ip portal down_bytes", ip);
}

std::string ensure_absent(const std::string &set, const std::string &elem)
{
	/* a delete of a missing element would fail the whole transaction */
	return "add element " + set + " { " + elem + " }\ndelete element " + set + " { " + elem + " }\n";
}

std::string put_fresh(const std::string &set, const std::string &elem, const std::string &extra)
{
	/* add keeps an element that is there, with its old timeout */
	return ensure_absent(set, elem) + "add element " + set + " { " + elem + extra + " }\n";
}

std::string add_all(const std::string &set, const std::vector<std::string> &elems)
{
	return elems.empty() ? "" : "add element " + set + " { " + join(elems) + " }\n";
}

std::string refill(const std::string &set, const std::vector<std::string> &elems)
{
	return "flush set " + set + "\n" + add_all(set, elems);
}

} // namespace nft
} // namespace portald
