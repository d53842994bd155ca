// What a guest of a portal port reaches, before and after its login, and
// what spoofing and IPv6 do not get it.
#include "nft_fixture.h"

using testsupport::Guest;

namespace nfttest {
namespace {

const std::string kFarUrl = std::string("http://") + kFar + "/";
// Plain HTTP on port 443: no TLS handshake is needed, and the body tells which server answered.
const std::string kFarTls = std::string("http://") + kFar + ":443/";

/*
 * A browser's kept-alive connection to the far host, its lines in `log`:
 * a request, then, once the file `go` exists, another on the same connection ("after",
 * or "after ended" and the error), then one on a new connection ("again").
 */
std::unique_ptr<testsupport::Process> kept_alive_browser(const Guest &guest, const std::string &go,
							 const std::string &log)
{
	const std::string client =
		"import http.client, os, sys, time\n"
		"c = http.client.HTTPConnection(sys.argv[1], 80, timeout=3)\n"
		"c.request('GET', '/'); print('before', c.getresponse().read().decode(), flush=True)\n"
		"while not os.path.exists(sys.argv[2]): time.sleep(0.05)\n"
		"try:\n"
		"    c.request('GET', '/'); print('after', c.getresponse().read().decode(), flush=True)\n"
		"except OSError as e:\n"
		"    print('after ended', type(e).__name__, flush=True)\n"
		"c = http.client.HTTPConnection(sys.argv[1], 80, timeout=3)\n"
		"c.request('GET', '/'); print('again', c.getresponse().read().decode(), flush=True)\n";
	return guest.start({"/usr/bin/python3", "-c", client, kFar, go}, log);
}

// Tries each way out before any login, then repeats the far ones from a station off the portal, so
// that a refusal is known to come from the rules and not from a dead path.
TEST_F(NftTest, AnUnauthorisedGuestReachesOnlyThePortal)
{
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	Guest outside("vlan20", "192.168.0.20/24");	/* not a portal port */

	struct {
		const char *what;
		std::string url, expected;
	} web[] = {
		{"HTTP elsewhere lands on the redirect server", kFarUrl, "redirected"},
		{"HTTPS elsewhere lands on the device's 443", kFarTls, "device-443"},
		{"the portal address", std::string("http://") + kPortalIp + "/", "portal"},
		{"another port of the device", std::string("http://") + kDevice + ":8080/", ""},
	};
	// The checks don't stop at a failure, so each row is tried and reported under its own text.
	for (const auto &c : web)
		EXPECT_EQ(reached(guest, c.url), c.expected) << c.what;
	std::string dns;
	// Names must resolve before login, or a browser would never get as far as the redirect.
	guest.run("dig +short +time=1 +tries=1 @192.168.0.1 internet.test", &dns);
	EXPECT_EQ(dns, "198.51.100.1\n");
	EXPECT_FALSE(pings(guest, kFar));
	EXPECT_FALSE(pings(guest, kDevice));

	EXPECT_EQ(reached(outside, kFarUrl), "far");
	EXPECT_TRUE(pings(outside, kFar));

	// the URL white list passes the host's addresses, whatever the URL around it
	ASSERT_EQ(request("add_white_list", R"({"Type":["Url"],"Url":["http://198.51.100.1:80/pic/1.png?x=1"]})"), "0");
	// Opening is polled for, but the clearing below is checked at once: it must be in force when
	// its reply arrives.
	EXPECT_TRUE(testsupport::eventually([&] { return reached(guest, kFarUrl) == "far"; }));
	EXPECT_NE(nft("list set inet portal white_url").find("198.51.100.1"), std::string::npos);
	ASSERT_EQ(request("clear_white_list", R"({"Type":["Url"],"Url":[]})"), "0");
	EXPECT_EQ(reached(guest, kFarUrl), "redirected");
}

// Follows one admission through its life: granted, renewed as a temporary pass, tried from another
// MAC, and removed. Both ports are guarded, so the second station is held for its MAC and not for
// its port.
TEST_F(NftTest, AnAuthorisedPairPassesAndOnlyThatPair)
{
	start_portald();
	guard({"vlan10", "vlan11"});
	// Held by pointer so that the station can be taken down midway and its address given to
	// another.
	auto guest = std::make_unique<Guest>("vlan10", "192.168.0.10/24");
	const std::string mac = guest->mac();
	ASSERT_EQ(authorise(*guest), "0");
	EXPECT_TRUE(pings(*guest, kFar));
	EXPECT_EQ(reached(*guest, kFarUrl), "far");
	EXPECT_NE(nft("list set inet portal auth").find("192.168.0.10 . " + mac), std::string::npos);
	std::string state;
	ctl("state", &state);
	EXPECT_NE(state.find("\"Mac\":\t\"" + mac + "\""), std::string::npos) << state;
	EXPECT_NE(state.find("\"Backend\":\t\"nft\""), std::string::npos);
	// admitted again, now as a temporary pass: the element is renewed, not kept
	ASSERT_EQ(authorise(*guest, 0, true), "0");
	// The first admission had no such timeout to show; an element merely left in place would lack
	// both the minute and the "temp" comment.
	std::string auth = nft("list set inet portal auth");
	EXPECT_NE(auth.find("timeout 1m expires"), std::string::npos) << auth;
	EXPECT_NE(auth.find("comment \"temp\""), std::string::npos) << auth;
	EXPECT_TRUE(pings(*guest, kFar));

	// the same address from another MAC is somebody else
	guest.reset();
	Guest spoofer("vlan11", "192.168.0.10/24");
	EXPECT_FALSE(pings(spoofer, kFar));
	EXPECT_EQ(reached(spoofer, kFarUrl), "redirected");

	// a removed guest is held again
	ASSERT_EQ(request("del_auth_user", R"({"Ip":"192.168.0.10","Temp":false})"), "0");
	// The request names only the address, yet the sets keyed by MAC must lose the guest too.
	EXPECT_EQ(nft("list set inet portal auth").find("192.168.0.10"), std::string::npos);
	EXPECT_EQ(nft("list set inet portal macs").find(mac), std::string::npos);
	EXPECT_EQ(nft("list set inet portal known").find(mac), std::string::npos);
}

TEST_F(NftTest, AnAdmissionEndsWhatWasDivertedBefore)
{
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	// a browser's kept-alive connection: one request before the login, one after
	const std::string go = root.host("/var/logged-in");
	auto browser = kept_alive_browser(guest, go, root.host("/var/browser.log"));
	ASSERT_TRUE(browser->wait_for_output("before redirected", std::chrono::seconds(5))) << browser->output();

	ASSERT_EQ(authorise(guest), "0");
	root.write_file("/var/logged-in", "");
	ASSERT_TRUE(browser->wait_for_output("again far", std::chrono::seconds(10))) << browser->output();
	EXPECT_NE(browser->output().find("after ended"), std::string::npos) << browser->output();
	EXPECT_EQ(browser->output().find("after redirected"), std::string::npos) << browser->output();
}

TEST_F(NftTest, ARemovalEndsWhatPassedBefore)
{
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	ASSERT_EQ(authorise(guest), "0");
	// a browser's kept-alive connection: one request while let through, one after the session ended
	const std::string go = root.host("/var/logged-out");
	auto browser = kept_alive_browser(guest, go, root.host("/var/browser.log"));
	ASSERT_TRUE(browser->wait_for_output("before far", std::chrono::seconds(5))) << browser->output();

	ASSERT_EQ(request("del_auth_user", R"({"Ip":"192.168.0.10","Temp":false})"), "0");
	root.write_file("/var/logged-out", "");
	// reset, not left to time out: the next connection meets the portal
	ASSERT_TRUE(browser->wait_for_output("again redirected", std::chrono::seconds(10))) << browser->output();
	EXPECT_NE(browser->output().find("after ended ConnectionResetError"), std::string::npos) << browser->output();
}

TEST_F(NftTest, WhiteListsPassWithoutLogin)
{
	start_portald();
	guard({"vlan10", "vlan11"});
	// The MAC is fixed here because the white list request has to name it.
	Guest by_mac("vlan10", "192.168.0.77/24", "02:00:00:00:77:01");
	Guest by_ip("vlan11", "192.168.0.78/24");
	ASSERT_EQ(request("add_white_list", R"({"Type":["Mac"],"Mac":["02:00:00:00:77:01"]})"), "0");
	ASSERT_EQ(request("add_white_list", R"({"Type":["Ip"],"Ip":["192.168.0.78"]})"), "0");
	EXPECT_TRUE(pings(by_mac, kFar));
	EXPECT_TRUE(pings(by_ip, kFar));
	// a white-listed MAC passes whatever its address
	ASSERT_EQ(by_mac.run("ip addr flush dev eth0 && ip addr add 192.168.0.79/24 dev eth0 && "
			     "ip route add default via 192.168.0.1"), 0);
	EXPECT_TRUE(pings(by_mac, kFar));

	// Each clear names one type, so both are needed to hold both guests again.
	ASSERT_EQ(request("clear_white_list", R"({"Type":["Mac"],"Mac":[]})"), "0");
	ASSERT_EQ(request("clear_white_list", R"({"Type":["Ip"],"Ip":[]})"), "0");
	EXPECT_FALSE(pings(by_mac, kFar));
	EXPECT_FALSE(pings(by_ip, kFar));
}

TEST_F(NftTest, Ipv6IsNoWayAround)
{
	start_portald();
	guard({"vlan10", "vlan11"});
	Guest guest("vlan10", "192.168.0.10/24");
	Guest other("vlan11", "192.168.0.11/24");
	add_ipv6(guest, "fd00::10");
	add_ipv6(other, "fd00::11");

	EXPECT_FALSE(pings(guest, kFar6));
	EXPECT_FALSE(pings(guest, "fd00::1"));
	// neighbour discovery with the device still works
	std::string neigh;
	// The ping only makes the device look up fd00::10, and its result is dropped: the neighbour
	// entry is what counts.
	testsupport::run_cmd("ping -c1 -W1 fd00::10 >/dev/null 2>&1; ip -6 neigh show fd00::10", &neigh);
	EXPECT_NE(neigh.find(guest.mac()), std::string::npos) << neigh;

	ASSERT_EQ(authorise(guest), "0");
	// One admission opens IPv6 as well, and by MAC: the other station stays out even with a second
	// address.
	EXPECT_TRUE(pings(guest, kFar6));
	// only from the authorised MAC
	EXPECT_FALSE(pings(other, kFar6));
	// nodad skips duplicate address detection, so the address is usable at once.
	ASSERT_EQ(other.run("ip -6 addr add fd00::12/64 dev eth0 nodad"), 0);
	EXPECT_FALSE(pings(other, kFar6));
}

TEST_F(NftTest, SwitchesOpenAndClose)
{
	start_portald();
	guard();
	Guest a("vlan10", "192.168.0.10/24");
	Guest b("vlan20", "192.168.0.20/24");	/* another station, not of the portal */

	// The steps build on each other, so their order matters. The access-point switch is turned on
	// again while the portal is off, which shows nothing at first; the last "enable" then holds
	// `a` from `b`, where it would let it through had that switch stayed off.
	struct {
		const char *op;
		bool a_to_far, a_to_b;
	} steps[] = {
		{"enable", false, false},	/* bridged frames held too: the access-point switch is on */
		{"accesspoint_auth_disable", false, true},
		{"disable", true, true},
		{"accesspoint_auth_enable", true, true},	/* off is off */
		{"enable", false, false},
	};
	for (const auto &s : steps) {
		ASSERT_EQ(request(s.op), "0") << s.op;
		EXPECT_EQ(pings(a, kFar), s.a_to_far) << s.op;
		EXPECT_EQ(pings(a, b.ip()), s.a_to_b) << s.op;
	}
	// The admission must open the bridged path too, not just the routed one.
	ASSERT_EQ(authorise(a), "0");
	EXPECT_TRUE(pings(a, b.ip()));
}

TEST_F(NftTest, ExpiredIdleAndTemporaryGuestsAgeOut)
{
	start_portald("60");	/* 60 device seconds go by in one real second */
	guard({"vlan10", "vlan11", "vlan12"});
	// Opened before any admission, so that no guest's end is missed.
	open_events();
	Guest expiring("vlan10", "192.168.0.10/24");
	Guest idle("vlan11", "192.168.0.11/24");
	Guest temp("vlan12", "192.168.0.12/24");
	// At 60 to 1 the idle limit of 120 takes 2 real seconds, the expiry of 180 takes 3, and the
	// temporary pass of one minute takes 1.
	ASSERT_EQ(request("set_aging_time", R"({"ExpireTime":0,"AgingTime":120})"), "0");
	ASSERT_EQ(authorise(expiring, 180), "0");
	ASSERT_EQ(authorise(idle, 0), "0");
	ASSERT_EQ(authorise(temp, 0, true), "0");
	EXPECT_TRUE(pings(temp, kFar));

	// traffic keeps the first busy past its idle time, until its 3 s end
	auto busy = expiring.start({"ping", "-i", "0.2", kFar}, root.host("/var/busy.log"));
	// A ping each 0.2 s is one per 12 device seconds, far inside the idle limit. So the ends come
	// in the order temporary, idle, expiring, the reverse of the admissions.
	std::vector<std::string> order;
	for (int i = 0; i < 3; i++)
		order.push_back(next_event(6000));
	EXPECT_EQ(order, (std::vector<std::string>{R"({"Ip":"192.168.0.12"})", R"({"Ip":"192.168.0.11"})",
						   R"({"Ip":"192.168.0.10"})"}));
	EXPECT_FALSE(pings(expiring, kFar));
	EXPECT_FALSE(pings(idle, kFar));
	EXPECT_EQ(nft("list set inet portal auth").find("192.168.0."), std::string::npos);
}

// A guest that answered ARP for a victim's address during the victim's
// login does not get its own MAC paired: the module takes the login's pair.
TEST_F(NftTest, APoisonedNeighbourEntryIsRefused)
{
	start_portald();
	guard({"vlan10", "vlan11"});
	Guest victim("vlan10", "192.168.0.10/24");
	Guest attacker("vlan11", "192.168.0.11/24");
	victim.run("arping -q -c1 -w1 -I eth0 " + std::string(kDevice));
	ASSERT_EQ(testsupport::run_cmd("ip neigh replace 192.168.0.10 lladdr " + attacker.mac() + " dev br0"), 0);
	std::string login_mac = victim.mac();
	for (char &c : login_mac)
		c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
	const std::string add = R"({"Ip":"192.168.0.10","Temp":false,"ExpireTime":600,"Mac":")" + login_mac + "\"}";

	EXPECT_EQ(request("add_auth_user", add),
		  "-1 neighbour entry of 192.168.0.10 is " + attacker.mac() + ", not " + victim.mac());
	std::string state;
	ctl("state", &state);
	EXPECT_NE(state.find("\"Users\":\t[]"), std::string::npos) << state;
	EXPECT_EQ(nft("list set inet portal auth").find("192.168.0.10"), std::string::npos);
	ASSERT_EQ(attacker.run("ip addr add 192.168.0.10/24 dev eth0"), 0);
	EXPECT_FALSE(pings(attacker, kFar));

	// the entry right again, the login's pair is taken
	ASSERT_EQ(testsupport::run_cmd("ip neigh replace 192.168.0.10 lladdr " + victim.mac() + " dev br0"), 0);
	EXPECT_EQ(request("add_auth_user", add), "0");
	EXPECT_NE(nft("list set inet portal auth").find("192.168.0.10 . " + victim.mac()), std::string::npos);
	EXPECT_TRUE(pings(victim, kFar));
}

// A client the kernel would not let go stays the module's, and its event
// comes only once it is gone.
TEST_F(NftTest, AUserWhoseRemovalFailsIsKept)
{
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	ASSERT_EQ(authorise(guest), "0");
	open_events();
	const std::string pair = "{ 192.168.0.10 . " + guest.mac() + " }";
	ASSERT_EQ(testsupport::run_cmd("nft delete element inet portal known " + pair), 0);

	std::string out, state;
	EXPECT_NE(ctl("age 192.168.0.10", &out), 0);
	EXPECT_NE(out.find("nftables"), std::string::npos) << out;
	ctl("state", &state);
	EXPECT_NE(state.find("\"Ip\":\t\"192.168.0.10\""), std::string::npos) << state;
	EXPECT_EQ(next_event(300), "");

	ASSERT_EQ(testsupport::run_cmd("nft add element inet portal known " + pair), 0);
	EXPECT_EQ(ctl("age 192.168.0.10"), 0);
	EXPECT_EQ(next_event(3000), R"({"Ip":"192.168.0.10"})");
	ctl("state", &state);
	EXPECT_NE(state.find("\"Users\":\t[]"), std::string::npos) << state;
	EXPECT_FALSE(pings(guest, kFar));
}

// An interface message the module refuses after a clear leaves the guard
// of before in place.
TEST_F(NftTest, ARefusedRebuildKeepsTheGuardOfBefore)
{
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	ASSERT_EQ(request("clear_interface_auth_info"), "0");
	EXPECT_EQ(request("add_interface_auth_info", R"({"InterfaceAuthInfo":[{"RedirectPort":4433,"Interface":"vlan10",)"
						      R"("Ip":"1.2.3.4 evil.te","Url":"u"}]})"),
		  "-1 bad \"Ip\"");
	EXPECT_EQ(reached(guest, kFarUrl), "redirected");
	EXPECT_FALSE(pings(guest, kFar));
	std::string state;
	ctl("state", &state);
	EXPECT_NE(state.find("\"KeptInterfaces\":\t[{"), std::string::npos) << state;
	EXPECT_NE(state.find("\"Reason\":\t\"bad \\\"Ip\\\"\""), std::string::npos) << state;

	// a rebuild that goes through leaves only what it names
	ASSERT_EQ(request("clear_interface_auth_info"), "0");
	guard({"vlan11"});
	EXPECT_EQ(reached(guest, kFarUrl), "far");
}

TEST_F(NftTest, AGuestWithoutNeighbourEntryIsRefused)
{
	start_portald();
	std::string reply = request("add_auth_user", R"({"Ip":"192.168.0.99","Temp":false,"ExpireTime":60})");
	EXPECT_EQ(reply, "-1 no neighbour entry for 192.168.0.99");
	std::string state;
	ctl("state", &state);
	// A refused request must leave no user behind.
	EXPECT_NE(state.find("\"Users\":\t[]"), std::string::npos) << state;
}

} // namespace
} // namespace nfttest
