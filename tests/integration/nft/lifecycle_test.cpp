// The backend's tables through unload, stop, crash and restart, and who may
// talk to it.
#include <signal.h>
#include <sys/stat.h>

#include "nft_fixture.h"

using testsupport::Guest;

namespace nfttest {
namespace {

bool has_portal_tables(const std::string &tables)
{
	return tables.find(" portal\n") != std::string::npos;	/* of any family */
}

TEST_F(NftTest, UnloadAndStopLeaveNoTable)
{
	testsupport::run_cmd("nft add table ip wan");	/* somebody else's, which must survive */
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	EXPECT_TRUE(has_portal_tables(nft("list tables")));
	// The guest was never authorised, so with the guard on its ping must be held back. That gives
	// the ping after the unload something to differ from.
	EXPECT_FALSE(pings(guest, kFar));

	ASSERT_EQ(ctl("unload"), 0);
	EXPECT_FALSE(has_portal_tables(nft("list tables")));
	EXPECT_TRUE(pings(guest, kFar));
	// Loading brings the tables back but not the guard: the state must then say Enabled false. The
	// search strings carry the tab that the state printer puts after each colon, and would miss
	// without it.
	ASSERT_EQ(ctl("load"), 0);
	EXPECT_TRUE(has_portal_tables(nft("list tables")));
	std::string state;
	ctl("state", &state);
	EXPECT_NE(state.find("\"Enabled\":\tfalse"), std::string::npos) << state;

	portald->signal(SIGTERM);
	// An orderly stop must exit with 0 within five seconds and take its tables along, unlike the
	// SIGKILL of the next test, which leaves them behind.
	EXPECT_EQ(portald->wait(std::chrono::seconds(5)), 0);
	std::string tables = nft("list tables");
	EXPECT_FALSE(has_portal_tables(tables)) << tables;
	EXPECT_NE(tables.find("table ip wan"), std::string::npos);
}

TEST_F(NftTest, ARestartAfterACrashAdoptsTheTables)
{
	// The scale makes the temporary pass last one real second, so that sleep(2) outlasts it. The
	// restart has to name 60 again, because start_portald writes the scale on each call and falls
	// back to "1".
	start_portald("60");
	guard({"vlan10", "vlan11", "vlan12"});
	ASSERT_EQ(request("set_aging_time", R"({"ExpireTime":0,"AgingTime":6000})"), "0");
	ASSERT_EQ(request("add_white_list", R"({"Type":["Ip"],"Ip":["192.168.0.50"]})"), "0");
	Guest staying("vlan10", "192.168.0.10/24");
	Guest leaving("vlan11", "192.168.0.11/24");
	ASSERT_EQ(authorise(staying, 6000), "0");
	ASSERT_EQ(authorise(leaving, 0, true), "0");	/* one real second */
	std::string sets_before = nft("list set inet portal auth");

	portald->signal(SIGKILL);
	// Waiting here makes sure the killed process is gone before the pings, so what filters from
	// now on is the kernel's rules alone.
	portald->wait(std::chrono::seconds(5));
	// while it is down the kernel keeps the rules: the guest passes, a new one meets the portal
	EXPECT_TRUE(pings(staying, kFar));
	Guest newcomer("vlan12", "192.168.0.12/24");
	EXPECT_FALSE(pings(newcomer, kFar));
	sleep(2);	/* the temporary pass ends meanwhile */
	EXPECT_FALSE(pings(leaving, kFar));

	start_portald("60");
	open_events();
	EXPECT_EQ(next_event(3000), R"({"Ip":"192.168.0.11"})");	/* reported once somebody listens */
	EXPECT_EQ(next_event(300), "");
	std::string state;
	ctl("state", &state);
	// Each string stands for a piece of state set before the crash: user, expiry, switch, aging
	// time, guarded port and white list. The elements are all std::string because a braced list in
	// a range-for needs one type.
	for (const std::string &part : {std::string("\"Ip\":\t\"192.168.0.10\""), "\"Mac\":\t\"" + staying.mac() + "\"",
					std::string("\"ExpireTime\":\t6000"), std::string("\"Enabled\":\ttrue"),
					std::string("\"AgingTime\":\t6000"), std::string("\"Interface\":\t\"vlan11\""),
					std::string("\"Ip\":\t[\"192.168.0.50\"]")})
		EXPECT_NE(state.find(part), std::string::npos) << part << "\n" << state;
	EXPECT_EQ(state.find("192.168.0.11"), std::string::npos) << state;
	std::string sets_after = nft("list set inet portal auth");
	// The set pairs address and MAC, printed as "address . mac", so a match on the address alone
	// would not show that the right device was adopted.
	EXPECT_NE(sets_after.find("192.168.0.10 . " + staying.mac()), std::string::npos) << sets_after;
	EXPECT_EQ(sets_after.find("192.168.0.11"), std::string::npos) << sets_after;
	EXPECT_TRUE(pings(staying, kFar));
	EXPECT_FALSE(pings(newcomer, kFar));
}

TEST_F(NftTest, OnlyRootMayTalkToIt)
{
	start_portald();
	for (const char *sock : {"/var/run/portal.ctl", "/var/run/portald.sock", "/var/run/portal.evt"}) {
		struct stat st;
		ASSERT_EQ(stat(root.host(sock).c_str(), &st), 0) << sock;
		// The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly
		// 0600.
		EXPECT_EQ(st.st_mode & 07777, 0600u) << sock;
	}
	// with the files opened up, the credentials still say no
	std::string open_up = "chmod 0755 " + root.path() + " " + root.host("/var") + " " + root.host("/var/run") +
			      " && chmod 0666 " + root.host("/var/run/portal.ctl") + " " + root.host("/var/run/portald.sock");
	// The directories need search permission and the sockets write permission before another user
	// can reach them at all. Without this step the file modes would refuse first and the
	// credential check would stay untested.
	ASSERT_EQ(testsupport::run_cmd(open_up), 0);
	const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
	std::string out, reply;
	EXPECT_NE(testsupport::run_cmd(nobody + testsupport::bin_dir() + "/portalctl unload 2>&1", &out), 0);
	EXPECT_NE(out.find("permission denied"), std::string::npos) << out;
	// The empty bind makes Linux pick an abstract address for the socket. Without an address of
	// its own the sender could not be sent a reply.
	const std::string send =
		"import socket, sys\n"
		"s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
		"s.bind(b'')\n"
		"s.settimeout(3)\n"
		"s.sendto(b'enable\\n', sys.argv[1])\n"
		"print(s.recv(512).decode())\n";
	testsupport::run_cmd(nobody + "/usr/bin/python3 -c " + testsupport::shell_quote(send) + " " +
			     root.host("/var/run/portal.ctl"), &reply);
	// rfind with position 0 matches at the start of the string and nowhere else, so this is a
	// prefix test.
	EXPECT_EQ(reply.rfind("-1 permission denied", 0), 0u) << reply;
	std::string state;
	ctl("state", &state);
	// Root reads the state to see that neither attempt took effect: Enabled would be true had the
	// datagram worked, and Loaded false had the unload.
	EXPECT_NE(state.find("\"Enabled\":\tfalse"), std::string::npos) << state;
	EXPECT_NE(state.find("\"Loaded\":\ttrue"), std::string::npos) << state;
}

TEST_F(NftTest, ARefusedTransactionChangesNothing)
{
	start_portald();
	guard();
	Guest guest("vlan10", "192.168.0.10/24");
	testsupport::run_cmd("nft delete set inet portal known");	/* every admission now fails in the kernel */
	std::string reply = authorise(guest);
	EXPECT_EQ(reply.rfind("-1 nftables:", 0), 0u) << reply;
	std::string state;
	ctl("state", &state);
	// Both sides are compared, the daemon's user list and the kernel's set. A user kept in one of
	// them alone would mean that the two had drifted apart.
	EXPECT_NE(state.find("\"Users\":\t[]"), std::string::npos) << state;
	EXPECT_EQ(nft("list set inet portal auth").find("192.168.0.10"), std::string::npos);
	EXPECT_FALSE(pings(guest, kFar));
	// malformed and over-long requests are refused before the kernel is asked
	std::string huge = R"({"Type":["Ip"],"Ip":[)" + std::string(200 * 1024, ' ') + "]}";
	// The padding is blanks inside well-formed JSON, so the size is the one reason left to refuse
	// it.
	EXPECT_EQ(request("add_white_list", huge), "-1 message too big");
	EXPECT_EQ(request("add_white_list", R"({"Type":["Ip"],"Ip":["192.168.0.10"])"),
		  "-1 message is not a JSON object");
	// The first entry is good and the second is bad. The look at white_ip below shows that the
	// good one was not added on its own.
	EXPECT_EQ(request("add_white_list", R"({"Type":["Ip"],"Ip":["192.168.0.10", "x"]})"), "-1 bad Ip entry \"x\"");
	EXPECT_EQ(nft("list set inet portal white_ip").find("192.168.0.10"), std::string::npos);
	EXPECT_FALSE(pings(guest, kFar));
	// what does not touch the broken set still works
	EXPECT_EQ(request("disable"), "0");
	EXPECT_TRUE(pings(guest, kFar));
}

} // namespace
} // namespace nfttest
