// The nftables backend's pure pieces: URL hosts, interface names and the
// interfaces of an SSID, element timeouts and the reading of set listings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/portald/nft/ruleset.h"
#include "gateway/portald/nft/set_listing.h"
#include "gateway/portald/nft/ssid_ports.h"
#include "gateway/portald/nft/url_resolver.h"

namespace {

using namespace portald::nft;

// Scheme, login, port, path and query are stripped, and the scheme is recognised in any case. A
// "://" behind the "?" is no scheme: pics.example is found, not other.example. An entry without a
// usable host gives "".
TEST(UrlHost, TakesTheHostOfUrlsAndBareNames)
{
	struct {
		const char *entry, *host;
	} cases[] = {
		{"pics.example", "pics.example"},
		{"http://pics.example/a/b.png", "pics.example"},
		{"https://pics.example:8443/x?y=1#z", "pics.example"},
		{"HTTP://user:pw@pics.example/x", "pics.example"},
		{"198.51.100.7/pic.png", "198.51.100.7"},
		{"pics.example?x=http://other.example", "pics.example"},
		{"http://[2001:db8::1]/x", ""},	/* IPv6: nothing of an IPv4 set */
		{"http:///nohost", ""},
		{"bad host.example", ""},
		{"a\";flush ruleset;\"", ""},	/* never reaches nft text */
	};
	for (const auto &c : cases)
		EXPECT_EQ(url_host(c.entry), c.host) << c.entry;
}

TEST(Ruleset, InterfaceNamesThatCannotBeAreRefused)
{
	// The last name has 15 characters, the longest Linux allows, since IFNAMSIZ of 16 includes the
	// closing zero. The same digits with one more are refused below.
	for (const char *good : {"vlan10", "guest", "Guest-5G", "a.b", "x_y@z", "012345678901234"})
		EXPECT_TRUE(valid_ifname(good)) << good;
	// A quote or a backslash would also break the quoted name in the nft text that rules builds.
	for (const char *bad : {"", ".", "..", "0123456789012345", "a b", "a/b", "a:b", "a\"b", "a\\b", "t\tab"})
		EXPECT_FALSE(valid_ifname(bad)) << bad;
}

// The clause starts with a space so that it can be put straight behind an element, and is empty
// when there is no timeout to give. Whole seconds and the rest are written separately: 60500 ms
// gives 60s500ms, while 1000 ms gives just 1s.
TEST(Ruleset, TimeoutsInUnitsNftTakes)
{
	struct {
		long long ms;
		const char *clause;
	} cases[] = {
		{0, ""},
		{-5, ""},
		{1, " timeout 1ms"},
		{999, " timeout 999ms"},
		{1000, " timeout 1s"},
		{60500, " timeout 60s500ms"},
		{2147484000LL, " timeout 2147484s"},	/* past a 32-bit long */
		{30000000LL * 1000, " timeout 30000000s"},
		{30000000LL * 1000 + 1, ""},	/* beyond the kernel's reach: the module's clock ends it */
	};
	for (const auto &c : cases)
		EXPECT_EQ(timeout_clause(c.ms), c.clause) << c.ms;
}

TEST(Ruleset, OffLeavesNoDrop)
{
	portald::Settings s;
	s.interfaces = {{4433, "vlan10", "192.168.0.2", ""}};
	std::string off = rules(s, {"vlan10"}, 0);
	EXPECT_EQ(off.find("drop"), std::string::npos);
	EXPECT_EQ(off.find("redirect"), std::string::npos);
	EXPECT_NE(off.find("add element bridge portal ports { \"vlan10\" }"), std::string::npos) << off;
	EXPECT_EQ(off.find("update @active"), std::string::npos);	/* no aging time */
	s.enabled = true;
	std::string on = rules(s, {"vlan10"}, 2000);
	EXPECT_NE(on.find("tcp dport 80 ct mark set ct mark | 0x00100000 redirect to :4433"), std::string::npos) << on;
	EXPECT_NE(on.find("update @active { ip saddr . ether saddr timeout 2s }"), std::string::npos) << on;
	EXPECT_NE(on.find("tcp dport { 80, 443, 4433 } accept"), std::string::npos) << on;
	EXPECT_EQ(on.find("bridge portal guard_fwd drop"), std::string::npos);	/* access-point switch off */
	s.ap_auth = true;
	EXPECT_NE(rules(s, {"vlan10"}, 0).find("add rule bridge portal guard_fwd drop"), std::string::npos);
}

TEST(Ruleset, Ipv6PassesFromLearnedAddressesOnTheirPortAlone)
{
	portald::Settings s;
	s.interfaces = {{4433, "vlan10", "192.168.0.2", ""}};
	const std::string pass6 = "ip6 saddr . ether saddr . iifname @auth6 update @active6 { ether saddr timeout 2s }";
	for (bool enabled : {false, true}) {
		s.enabled = enabled;
		std::string t = rules(s, {"vlan10"}, 2000);
		EXPECT_NE(t.find(pass6), std::string::npos) << t;	/* idle timers run while off too */
		EXPECT_EQ(t.find("@macs"), std::string::npos) << "a MAC alone passes: " << t;
		EXPECT_EQ(t.find("ip6 nexthdr != { tcp, udp } drop") != std::string::npos, enabled) << t;
	}
	s.ap_auth = true;
	std::string bridged = rules(s, {"vlan10"}, 0);
	EXPECT_NE(bridged.find("guard_fwd ether type ip6 ip6 saddr . ether saddr . iifname @auth6 accept"), std::string::npos)
		<< bridged;
}

TEST(SsidPorts, AnEntryStandsForTheInterfacesThatCarryIt)
{
	const std::vector<WifiInterface> wifi = {
		{"ath0", "Hotel Guest WiFi"}, {"ath10", "Hotel Guest WiFi"}, {"ath1", "Staff"}, {"ath2", "guest"}};
	struct {
		const char *entry;
		std::vector<std::string> ports;
	} cases[] = {
		{"Hotel Guest WiFi", {"ath0", "ath10"}},	/* both radios */
		{"Staff", {"ath1"}},
		{"guest", {"ath2"}},	/* carried: not the interface of that name */
		{"vlan10", {"vlan10"}},
		{"Guest-5G", {"Guest-5G"}},	/* carried by nothing listed, yet a name: guarded when it comes */
		{"Lobby WiFi", {}},
		{"a\";flush ruleset;\"", {}},
		{"hotel guest wifi", {}},	/* SSIDs are exact */
	};
	for (const auto &c : cases) {
		std::string why;
		EXPECT_EQ(ports_of(c.entry, wifi, &why), c.ports) << c.entry;
		EXPECT_EQ(why.empty(), !c.ports.empty()) << c.entry << ": " << why;
	}
	EXPECT_EQ(parse_ifname_list("  ath0 ath10\tbad/name ath1\n"), (std::vector<std::string>{"ath0", "ath10", "ath1"}));
	EXPECT_TRUE(parse_ifname_list("").empty());
}

TEST(SetListing, ReadsPairsWithTheirTimesAndComments)
{
	const std::string json =
		R"({"nftables": [{"metainfo": {"version": "1.0.6"}}, {"set": {"family": "inet", "name": "auth",)"
		R"( "table": "portal", "type": ["ipv4_addr", "ether_addr"], "elem": [)"
		R"({"elem": {"val": {"concat": ["10.0.0.1", "02:00:00:00:00:01"]}, "timeout": 2, "expires": 1,)"
		R"( "comment": "temp"}}, {"concat": ["10.0.0.2", "02:00:00:00:00:02"]}, {"bogus": 1}]}}]})";
	std::vector<Element> elems;
	ASSERT_TRUE(parse_elements(json, &elems));
	ASSERT_EQ(elems.size(), 2u);
	EXPECT_EQ(elems[0].pair, "10.0.0.1 02:00:00:00:00:01");
	EXPECT_EQ(elems[0].expires_s, 1);
	EXPECT_EQ(elems[0].comment, "temp");
	EXPECT_EQ(elems[1].pair, "10.0.0.2 02:00:00:00:00:02");
	EXPECT_EQ(elems[1].expires_s, -1);
	EXPECT_FALSE(parse_elements("not json", &elems));

	std::vector<std::string> macs;
	ASSERT_TRUE(parse_keys(R"({"nftables": [{"set": {"name": "active6", "elem": [{"elem": {"val": "02:00:00:00:00:01",)"
			       R"( "expires": 3}}, "02:00:00:00:00:02", {"concat": ["x", "y"]}]}}]})",
			       &macs));
	EXPECT_EQ(macs, (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:02"}));
	EXPECT_FALSE(parse_keys("[]", &macs));

	const std::string tables = R"({"nftables": [{"table": {"family": "bridge", "name": "portal"}},)"
				   R"( {"table": {"family": "ip", "name": "wan"}}]})";
	EXPECT_TRUE(has_table(tables, "bridge", "portal"));
	EXPECT_FALSE(has_table(tables, "inet", "portal"));
}

} // namespace
