/* The redirect server on 4433 as guests on the LAN meet it. */
#include "redirect_fixture.h"

#include <chrono>
#include <functional>
#include <string>

#include "../portal/portal_rows.h"
#include "lychgate/core/rows.h"

using namespace std::chrono_literals;
using testsupport::Guest;

namespace {

// Asks the server on port 4433 for pages from guests in their own namespaces and compares each
// answer with a 302 built by the fixture. A test writes the portal address, the portals and the
// station rows first, then calls start_servers, and only then opens guests whose IP and MAC match
// those rows. The rd counter belongs to the server, not to a guest, so an expected value depends
// on how many requests the same test had answered before.
constexpr const char *kPortalIp = "192.168.0.254";

TEST_F(RedirectTest, StationsAreSentToTheirPortalsPageCountedAcrossGuests)
{
	set("lan.portal_ip", kPortalIp);
	int wifi = add_portal("Guest WiFi", 1);
	portaltest::add_vlan(10, "Office", "");
	int office = add_portal("Office", 0);
	add_station("02:00:00:00:00:10", "192.168.0.10", 1, "Guest WiFi");
	add_station("02:00:00:00:00:11", "192.168.0.11", 0);
	start_servers();
	Guest wireless("sta1", "192.168.0.10/24", "02:00:00:00:00:10");
	Guest wired("vlan10", "192.168.0.11/24", "02:00:00:00:00:11");
	Guest stranger("sta2", "192.168.0.12/24");

	struct {
		const Guest *guest;
		int id, rd;	/* id 0: no portal, no answer */
		const char *who;
	} cases[] = {
		{&wireless, wifi, 1, "wireless station, by SSID"},
		{&wired, office, 2, "wired station, by the port of VLAN 10"},
		{&stranger, 0, 0, "in no station row"},
		{&wireless, wifi, 3, "the counter skips nobody's request"},
	};
	// The cases depend on their order: the stranger's unanswered request does not advance the
	// counter, so the answers carry 1, 2, none and 3.
	for (const auto &c : cases) {
		int status = 0;
		std::string got = ask(*c.guest, &status);
		if (c.id) {
			EXPECT_EQ(got, expected_302(kPortalIp, c.id, c.rd)) << c.who;
		} else {
			EXPECT_EQ(got, "") << c.who;
			EXPECT_EQ(status, 52) << c.who << ": curl's empty reply, the connection closed";
		}
	}
	EXPECT_TRUE(daemon->wait_for_output("no sta found", 5s));
}

/* Sends a request head of exactly N bytes; the answer's status line, or "closed". */
std::string send_head(const Guest &guest, size_t n)
{
	// X-Pad fills the head so that it is exactly n bytes with its closing blank line. A reset
	// connection raises OSError, which is swallowed so that it prints "closed" like an orderly
	// close.
	const std::string script =
		"import socket, sys\n"
		"n = int(sys.argv[1])\n"
		"start, end = b'GET /a?b=c HTTP/1.1\\r\\nHost: example.test\\r\\nX-Pad: ', b'\\r\\n\\r\\n'\n"
		"head = start + b'a' * (n - len(start) - len(end)) + end\n"
		"s = socket.create_connection(('192.168.0.1', 4433), timeout=5)\n"
		"data = b''\n"
		"try:\n"
		"    s.sendall(head)\n"
		"    while b'\\r\\n' not in data:\n"
		"        chunk = s.recv(4096)\n"
		"        if not chunk:\n"
		"            break\n"
		"        data += chunk\n"
		"except OSError:\n"
		"    pass\n"
		"print(data.split(b'\\r\\n')[0].decode() or 'closed')\n";
	std::string out;
	guest.run("/usr/bin/python3 -c " + testsupport::shell_quote(script) + " " + std::to_string(n), &out);
	return out.substr(0, out.find('\n'));
}

TEST_F(RedirectTest, AHeadOverEightKibIsRefused)
{
	set("lan.portal_ip", kPortalIp);
	int id = add_portal("Guest WiFi", 1);
	add_station("02:00:00:00:00:10", "192.168.0.10", 1, "Guest WiFi");
	start_servers();
	Guest guest("sta1", "192.168.0.10/24", "02:00:00:00:00:10");

	// 8192 is 8 * 1024, the largest head still answered, and 8193 is one byte over. Only the first
	// takes a counter value, so the request after the refusal gets 2.
	EXPECT_EQ(send_head(guest, 8192), "HTTP/1.1 302 Redirect");
	std::string refused = send_head(guest, 8193);
	EXPECT_TRUE(refused == "closed" || refused.rfind("HTTP/1.1 431 ", 0) == 0) << refused;
	// The server goes on.
	EXPECT_EQ(ask(guest), expected_302(kPortalIp, id, 2));
}

TEST_F(RedirectTest, IdleAndSlowConnectionsDoNotStopAnotherGuest)
{
	set("lan.portal_ip", kPortalIp);
	int id = add_portal("Guest WiFi", 1);
	add_station("02:00:00:00:00:10", "192.168.0.10", 1, "Guest WiFi");
	start_servers();
	Guest crowd("sta1", "192.168.0.20/24");
	Guest guest("sta2", "192.168.0.10/24", "02:00:00:00:00:10");

	/* a crowd of 20 guests, each far below its own cap */
	auto held = hold(crowd, 4433, 1000, 100, more_addresses(crowd, 21, 19));
	for (int rd = 1; rd <= 3; rd++)
		EXPECT_EQ(ask(guest), expected_302(kPortalIp, id, rd)) << rd;
	EXPECT_TRUE(held->running()) << held->output();
	EXPECT_EQ(daemon->output().find("as many as one guest may"), std::string::npos);
}

} // namespace

namespace {

/* Writes of other services between two redirects, each with no announcement on the bus. */
void set_station_ssid(const std::string &ip, const std::string &ssid)
{
	db_table_t *tb = get_mesh_sta_table();
	row_ptr row(tb->find(tb, MESH_STA_COL_IP, str_val(ip.c_str())));
	ASSERT_TRUE(row);
	db_val_t v;
	v.s = const_cast<char *>(ssid.c_str());
	ASSERT_TRUE(tb->set_col(tb, row->id, MESH_STA_COL_SSID, v));
}

void set_interface_portal(const std::string &inf, int id)
{
	db_table_t *tb = get_portal_interface_table();
	row_ptr row(tb->find(tb, PORTAL_INF_COL_INF, str_val(inf.c_str())));
	ASSERT_TRUE(row);
	db_val_t v;
	v.i = id;
	ASSERT_TRUE(tb->set_col(tb, row->id, PORTAL_INF_COL_AUTHID, v));
}

} // namespace

TEST_F(RedirectTest, TheNextRedirectFollowsWhatAnotherProcessChanged)
{
	set("lan.portal_ip", kPortalIp);
	int wifi = add_portal("Guest WiFi", 1);
	int staff = add_portal("Staff WiFi", 1);
	add_station("02:00:00:00:00:10", "192.168.0.10", 1, "Guest WiFi");
	start_servers();
	Guest guest("sta1", "192.168.0.10/24", "02:00:00:00:00:10");

	struct {
		const char *what;
		std::function<void()> change;
		const char *portal_ip;
		int id;	/* 0: no portal, no answer */
	} cases[] = {
		{"the station moved to another SSID (\"mesh-sta\")", [&] { set_station_ssid("192.168.0.10", "Staff WiFi"); },
		 kPortalIp, staff},
		{"its SSID given to another portal (\"portal-interface\")",
		 [&] { set_interface_portal("Staff WiFi", wifi); }, kPortalIp, wifi},
		{"that portal deleted (\"portal-auth\")",
		 [&] {
			 db_table_t *tb = get_portal_auth_table();
			 ASSERT_TRUE(tb->del(tb, wifi));
		 },
		 kPortalIp, 0},
		{"the SSID given back to a portal", [&] { set_interface_portal("Staff WiFi", staff); }, kPortalIp, staff},
		{"a new portal address (\"lan.portal_ip\")", [&] { set("lan.portal_ip", "192.168.0.253"); },
		 "192.168.0.253", staff},
	};
	int rd = 0;
	EXPECT_EQ(ask(guest), expected_302(kPortalIp, wifi, ++rd)) << "before any change";
	for (const auto &c : cases) {
		c.change();
		int status = 0;
		std::string got = ask(guest, &status);
		if (c.id) {
			EXPECT_EQ(got, expected_302(c.portal_ip, c.id, ++rd)) << c.what;
			/* and kept after */
			EXPECT_EQ(ask(guest), expected_302(c.portal_ip, c.id, ++rd)) << c.what;
		} else {
			EXPECT_EQ(got, "") << c.what;
			EXPECT_EQ(status, 52) << c.what;
		}
	}
}
