// The two redirect servers on their real ports, in-process, over the real
// tables of a device root. Each loopback source address is a guest of its
// own; a wired guest is found through a real bridge of the test's network
// namespace that learned its MAC on the port "vlan10".
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "../https/http_client.h"
#include "../log/capture.h"
#include "cfm.h"
#include "device.h"
#include "lychgate/portal/portal.h"
#include "lychgate/web/redirect.h"
#include "msg_queue.h"
#include "prod_common_debug.h"
#include "tables/mesh/sta.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tables/vlan.h"

using namespace std::chrono_literals;

namespace {

const std::string asked_a = "GET /a?b=c HTTP/1.1\r\nHost: example.test\r\n\r\n";
const std::string encoded_a = "http%3A%2F%2Fexample.test%3A80%2Fa%3Fb%3Dc";
const std::string page_html = "<html><body>go to http</body></html>\n";

// Returns the id of the new portal, or 0 when the row couldn't be added.
int add_portal(const char *name, web_auth_type_t type)
{
	db_table_t *t = get_portal_auth_table();
	db_val_t v[PORTAL_COL_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_COL_NAME].s = const_cast<char *>(name);
	v[PORTAL_COL_AUTH_TYPE].i = type;
	return t->add(t, v);
}

// Ties an interface to the portal with id authid. inf is an SSID when wireless is 1 and a VLAN
// name when it is 0. A failed ASSERT here leaves only this helper, so the calling test runs on
// with the failure recorded.
void add_portal_interface(const char *inf, int wireless, int authid)
{
	db_table_t *t = get_portal_interface_table();
	db_val_t v[PORTAL_INF_COL_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_INF_COL_INF].s = const_cast<char *>(inf);
	v[PORTAL_INF_COL_WIRELESS].i = wireless;
	v[PORTAL_INF_COL_AUTHID].i = authid;
	ASSERT_NE(t->add(t, v), 0);
}

// A guest the servers can find by its source address. freq_band 0 with an empty ssid makes it a
// wired one, which is then looked up by its MAC on the bridge.
void add_station(const char *ip, const char *mac, int freq_band, const char *ssid)
{
	db_table_t *t = get_mesh_sta_table();
	db_val_t v[MESH_STA_COL_NUM];
	memset(v, 0, sizeof(v));
	v[MESH_STA_COL_IP].s = const_cast<char *>(ip);
	v[MESH_STA_COL_MAC].s = const_cast<char *>(mac);
	v[MESH_STA_COL_FREQ_BAND].i = freq_band;
	v[MESH_STA_COL_SSID].s = const_cast<char *>(ssid);
	ASSERT_NE(t->add(t, v), 0);
}

// The name links the VLAN to a wired portal interface, the number to a bridge port: vid 10 belongs
// to "vlan10".
void add_vlan(int vid, const char *name)
{
	db_table_t *t = get_vlan_table();
	db_val_t v[VLAN_COL_NUM];
	memset(v, 0, sizeof(v));
	v[VLAN_COL_VID].i = vid;
	v[VLAN_COL_NAME].s = const_cast<char *>(name);
	ASSERT_NE(t->add(t, v), 0);
}

/* Port `port` of br0 with a station `mac` behind it that has sent one frame. */
void bridge_station(const std::string &port, const std::string &mac)
{
	// The port is one end of a veth pair; the other end plays the station and carries its MAC. br0
	// is made by the first call and reused by later ones. arping -D needs no address of its own,
	// and its one frame is what teaches the bridge the MAC. The longer name, "sta-vlan10", stays
	// within the 15 characters Linux allows an interface.
	std::string peer = "sta-" + port;
	ASSERT_EQ(testsupport::run_cmd("(ip link show br0 >/dev/null 2>&1 || "
				       "(ip link add br0 type bridge && ip link set br0 up)) && "
				       "ip link add " + port + " type veth peer name " + peer + " && ip link set " + port +
				       " master br0 && ip link set " + port + " up && ip link set " + peer + " address " + mac +
				       " && ip link set " + peer + " up && "
				       "{ arping -D -c1 -w1 -I " + peer + " 10.9.9.9 >/dev/null 2>&1 & }"),
		  0);
	// arping runs in the background and its result is ignored, so only the forwarding table tells
	// when the MAC has been learned on this port.
	ASSERT_TRUE(testsupport::eventually([&] {
		std::string fdb;
		testsupport::run_cmd("bridge fdb show br br0", &fdb);
		return fdb.find(mac + " dev " + port) != std::string::npos;
	}));
}

std::string trace(const std::string &text)
{
	return std::string("portal_find_auth_id : [") + get_self_pname() + "] >>>> " + text + " <<<<\n";
}

// The whole expected answer. encoded must already be percent-encoded, and rd is the running number
// of the redirect.
std::string redirect_302(const std::string &portal_ip, int id, const std::string &encoded, int rd)
{
	std::string target = "http://" + portal_ip + "/authManage/webpage_showpic.html?ID=" + std::to_string(id) +
			     "?data=" + encoded + "&rd=" + std::to_string(rd);
	// The target stands in the header and again in the body, so Content-Length grows with it and
	// is computed from the body.
	std::string body = "<html><head></head><body>This document has moved to <a href=\"" + target +
			   "\">here</a>.</body></html>";
	return "HTTP/1.1 302 Redirect\r\nServer: portal-auth\r\nLocation: " + target +
	       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Both servers over freshly filled tables. The tests expect their first redirect to carry rd=1, so
// they need servers that have sent none before. root is declared before out and so outlives it, as
// the capture writes to a file in the device root.
class Redirect : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	std::unique_ptr<StdoutCapture> out;
	int guest_portal = 0;
	int staff_portal = 0;

	void SetUp() override
	{
		prod_cfm_set_val("debug.portal", "3");
		guest_portal = add_portal("guests", WEB_AUTH_TYPE_PASSWORD);
		staff_portal = add_portal("staff", WEB_AUTH_TYPE_SMS);
		ASSERT_NE(guest_portal, 0);
		ASSERT_NE(staff_portal, 0);
		add_portal_interface("Guest", 1, guest_portal);
		add_portal_interface("Ghost", 1, 99);	/* a portal since deleted */
		add_portal_interface("Staff", 0, staff_portal);
		add_vlan(10, "Staff");
		// One guest for each way a lookup can go: .5 and .6 use the Guest SSID on different bands,
		// .7 an SSID without a portal, .8 is wired on the staff VLAN, .9 is wired but unknown to
		// the bridge, .10 is on a port without a VLAN number, and .11 points to the deleted
		// portal.
		add_station("127.0.0.5", "02:00:00:00:00:05", 1, "Guest");
		add_station("127.0.0.6", "02:00:00:00:00:06", 2, "Guest");
		add_station("127.0.0.7", "02:00:00:00:00:07", 1, "Other");
		add_station("127.0.0.8", "02:00:00:00:10:01", 0, "");
		add_station("127.0.0.9", "02:00:00:00:00:09", 0, "");
		add_station("127.0.0.10", "02:00:00:00:20:01", 0, "");
		add_station("127.0.0.11", "02:00:00:00:00:11", 1, "Ghost");
		root.write_file("/webroot/portal_https2http.html", page_html);

		// Captures before the servers start, so that their first lines are caught as well.
		out = std::make_unique<StdoutCapture>(root.host("/stdout.txt"));
		ASSERT_NE(start_thread(portal_run_rd_server1, nullptr), 0);
		ASSERT_NE(start_thread(portal_run_rd_server, nullptr), 0);
		// The threads open their ports in their own time; a request sent earlier would be refused.
		ASSERT_TRUE(testsupport::wait_port_open(4433, 5s));
		ASSERT_TRUE(testsupport::wait_port_open(443, 5s));
	}

	/* The failures went to the capture, with the servers' lines: shown after the test. */
	void TearDown() override
	{
		// The text is read while the capture still exists, and stdout is given back before
		// anything is printed. out is null if SetUp stopped before making it.
		std::string text = out ? out->text() : "";
		out.reset();
		if (HasFailure())
			fputs(text.c_str(), stdout);
	}

	/* What the guest at `source` gets for `request`, and whether it was then closed. */
	static std::string ask(const char *source, const std::string &request, bool &closed)
	{
		// The source address is the guest's whole identity here, so the client binds to it before
		// connecting.
		RawClient client(4433, source);
		client.send(request);
		std::string answer = client.response(2s);
		// Without an answer the close is awaited for up to 2 seconds. After an answer the
		// connection is expected to stay open, so a short look of 50 ms is enough and keeps the
		// test quick.
		closed = answer.empty() ? client.closed_within(2s) : client.closed_within(50ms);
		return answer;
	}
};

TEST_F(Redirect, SendsEachGuestToItsPortalOrClosesItsConnection)
{
	/* the first redirect, byte for byte */
	ASSERT_EQ(redirect_302("192.168.244.244", 1, encoded_a, 1),
		  "HTTP/1.1 302 Redirect\r\nServer: portal-auth\r\n"
		  "Location: http://192.168.244.244/authManage/webpage_showpic.html?ID=1"
		  "?data=http%3A%2F%2Fexample.test%3A80%2Fa%3Fb%3Dc&rd=1\r\n"
		  "Content-Length: 198\r\n\r\n"
		  "<html><head></head><body>This document has moved to <a href=\""
		  "http://192.168.244.244/authManage/webpage_showpic.html?ID=1"
		  "?data=http%3A%2F%2Fexample.test%3A80%2Fa%3Fb%3Dc&rd=1\">here</a>.</body></html>");
	ASSERT_EQ(guest_portal, 1);
	bridge_station("vlan10", "02:00:00:00:10:01");
	bridge_station("lan1", "02:00:00:00:20:01");
	struct Case {
		const char *source;
		std::string request, answer, log;
	} cases[] = {
		{"127.0.0.3", asked_a, "", trace("no sta found")},
		{"127.0.0.5", asked_a, redirect_302("192.168.244.244", guest_portal, encoded_a, 1),
		 "redirecting 127.0.0.5:"},
		{"127.0.0.7", asked_a, "", trace("not find authinf for 'Other'")},
		{"127.0.0.11", asked_a, "", ""},
		{"127.0.0.6", asked_a, redirect_302("192.168.244.244", guest_portal, encoded_a, 2), ""},
		{"127.0.0.8", "POST http://shop.test:8080/cart HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
		 redirect_302("192.168.244.244", staff_portal, "http%3A%2F%2Fshop.test%3A8080%2Fcart", 3), ""},
		{"127.0.0.9", asked_a, "", trace("not find mac 02:00:00:00:00:09")},
		{"127.0.0.10", asked_a, "", trace("not find vlanid from 'lan1'")},
		/* counted before the fields are looked at, as the redirect log line says */
		{"127.0.0.5", "GET / HTTP/1.0\r\n\r\n", "", "req->hostname (nil)"},
		{"127.0.0.5", asked_a, redirect_302("192.168.244.244", guest_portal, encoded_a, 5), ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.source) + " " + c.request);
		bool closed = false;
		EXPECT_EQ(ask(c.source, c.request, closed), c.answer);
		EXPECT_EQ(closed, c.answer.empty());
		if (!c.log.empty()) {
			EXPECT_NE(out->text().find(c.log), std::string::npos) << out->text();
		}
	}
	EXPECT_EQ(out->text().find("auth id 99"), std::string::npos) << "a missing portal is no redirect";
	EXPECT_NE(out->text().find("req->protocol 0x"), std::string::npos);

	/* a guest that keeps asking is no line a request: one a second at most */
	auto lines = [this] {
		std::string text = out->text(), line = trace("no sta found");
		size_t n = 0;
		for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
			n++;
		return n;
	};
	size_t before = lines();
	for (int i = 0; i < 5; i++) {
		bool closed = false;
		EXPECT_EQ(ask("127.0.0.3", asked_a, closed), "");
	}
	EXPECT_LE(lines() - before, 1u) << out->text();
}

TEST_F(Redirect, TakesThePortalAddressOnlyWhenItIsOne)
{
	// A line break in the setting would end the Location header early and start another one. The
	// last row also shows that a bad value brings back the default and not the good address set
	// before it.
	struct Case {
		const char *setting;	/* nullptr: absent */
		const char *address;
	} cases[] = {
		{nullptr, "192.168.244.244"},
		{"10.1.2.3", "10.1.2.3"},
		{"10.1.2.3\r\nX: y", "192.168.244.244"},
	};
	// Counts on across the rows, since the same servers answer them all. The absent setting has to
	// come first, as nothing removes a setting once it is made.
	int rd = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.setting ? c.setting : "(absent)");
		if (c.setting)
			prod_cfm_set_val("lan.portal_ip", c.setting);
		bool closed = false;
		EXPECT_EQ(ask("127.0.0.5", asked_a, closed), redirect_302(c.address, guest_portal, encoded_a, ++rd));
	}
}

TEST_F(Redirect, LocationHoldsAnyUrlTheHeadLimitAllows)
{
	/* every '~' is encoded in three bytes */
	std::string start = "GET /";
	std::string tail = " HTTP/1.1\r\nHost: example.test\r\n\r\n";
	// Fills the request head to exactly 8192 bytes: 5 for the start, 33 for the tail and 8154 for
	// the path.
	std::string path(8192 - start.size() - tail.size(), '~');
	bool closed = false;
	std::string answer = ask("127.0.0.6", start + path + tail, closed);
	std::string encoded = "http%3A%2F%2Fexample.test%3A80%2F";
	for (size_t i = 0; i < path.size(); i++)
		encoded += "%7E";
	EXPECT_EQ(answer, redirect_302("192.168.244.244", guest_portal, encoded, 1));
	// 8154 characters become 24462 bytes, and the target appears twice, so the answer holds at
	// least 48924. This guards against both sides of the comparison being short.
	EXPECT_GT(answer.size(), 48000u);
}

// The step after INT_MAX must not be computed, as signed overflow is undefined; the count goes
// back to 1, not 0.
TEST(RedirectCount, StepsByOneAndStartsAgainAtOneInsteadOfOverflowing)
{
	struct Case {
		int count, next;
	} cases[] = {{0, 1}, {1, 2}, {INT_MAX - 1, INT_MAX}, {INT_MAX, 1}};
	for (const Case &c : cases)
		EXPECT_EQ(next_redirect_count(c.count), c.next) << c.count;
}

// Runs the real curl, with the server's own certificate as the trusted one and portal.lan resolved
// to loopback, so that the TLS check is done for the name. With -i the result holds head and body
// together; status, if given, receives curl's exit status.
std::string curl_443(const testsupport::DeviceRoot &root, const std::string &args, int *status = nullptr)
{
	std::string out;
	int st = testsupport::run_cmd("curl -s -i --max-time 5 --cacert " + root.host("/cfg/https/server.crt") +
					      " --resolve portal.lan:443:127.0.0.1 " + args,
				      &out);
	if (status)
		*status = st;
	return out;
}

TEST_F(Redirect, AnswersEveryRequestOn443WithThePage)
{
	// The exact answer, whatever the method, path or body of the request; a further header would
	// fail the comparison.
	std::string page = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page_html.size()) + "\r\n\r\n" +
			   page_html;
	for (const char *args : {"https://portal.lan/", "-X POST -d x=1 https://portal.lan/login?a=b",
				 "-X DELETE https://portal.lan/any/path"}) {
		SCOPED_TRACE(args);
		EXPECT_EQ(curl_443(root, args), page);
	}
	// Removed while the server runs: the empty reply expected next shows that the page is read for
	// the request, not kept from the start.
	std::remove(root.host("/webroot/portal_https2http.html").c_str());
	int status = 0;
	EXPECT_EQ(curl_443(root, "https://portal.lan/", &status), "");
	EXPECT_EQ(status, 52) << "curl: empty reply from server";
	EXPECT_NE(out->text().find("out of memory"), std::string::npos);
}

} // namespace
