#include "redirect_fixture.h"

#include <cstring>

#include "../portal/portal_rows.h"

using namespace std::chrono_literals;

const char RedirectTest::kPage[] =
	"<html><head><script>location.replace('http://' + location.host + '/')</script></head>"
	"<body>Continue <a href=\"/\">here</a>.</body></html>\n";

namespace {

/* Everything outside RFC 3986's unreserved characters, as %XX. */
std::string percent_encode(const std::string &text)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	// Unsigned bytes keep both hex indexes within 0 to 15; ':' is 0x3A and becomes "%3A".
	for (unsigned char c : text)
		if (isalnum(c) || strchr("-._", c))
			out += static_cast<char>(c);
		else
			out += std::string("%") + hex[c >> 4] + hex[c & 15];
	return out;
}

} // namespace

void RedirectTest::SetUp()
{
	SessionTest::SetUp();
	testsupport::ensure_bridge();
	root.write_file("/webroot/portal_https2http.html", kPage);
}

void RedirectTest::start_servers(int nofile)
{
	if (nofile) {
		daemon = std::make_unique<testsupport::Process>(
			std::vector<std::string>{"prlimit", "--nofile=" + std::to_string(nofile), "--",
						 testsupport::bin_dir() + "/lychgate"},
			root.host("/var/lychgate.log"));
		ASSERT_TRUE(daemon->wait_for_output("started, running the bus loop", 10s)) << daemon->output();
	} else {
		start_daemon();
	}
	ASSERT_TRUE(testsupport::wait_port_open(4433, 10s)) << daemon->output();
	ASSERT_TRUE(testsupport::wait_port_open(443, 10s)) << daemon->output();
}

int RedirectTest::add_portal(const std::string &inf, int wireless)
{
	int id = portaltest::add_portal(WEB_AUTH_TYPE_NO_PASSWORD, 24);
	// EXPECT, because ASSERT cannot be used in a function returning a value.
	EXPECT_GT(portaltest::add_interface(inf, wireless, id), 0);
	return id;
}

void RedirectTest::add_station(const std::string &mac, const std::string &ip, int freq_band, const std::string &ssid)
{
	EXPECT_GT(portaltest::add_station(mac, ip, freq_band, ssid), 0);
}

std::string RedirectTest::more_addresses(const testsupport::Guest &guest, int first, int count)
{
	std::string sources = guest.ip();
	for (int i = first; i < first + count; i++) {
		std::string ip = "192.168.0." + std::to_string(i);
		EXPECT_EQ(guest.run("ip addr add " + ip + "/24 dev eth0"), 0) << ip;
		sources += "," + ip;
	}
	return sources;
}

std::unique_ptr<testsupport::Process> RedirectTest::hold(const testsupport::Guest &guest, int port, int idle, int slow,
							 const std::string &sources)
{
	auto p = guest.start({testsupport::bin_dir() + "/http-hold", kDevice, std::to_string(port), "--idle",
			      std::to_string(idle), "--slow", std::to_string(slow), "--hold", "120", "--from", sources},
			     root.host("/var/http-hold-" + std::to_string(port) + ".log"));
	EXPECT_TRUE(p->wait_for_output("holding", 60s)) << p->output();
	return p;
}

std::string RedirectTest::ask(const testsupport::Guest &guest, int *status)
{
	std::string out;
	// Connects to the device's 4433 while the request still names example.test, so no DNS lookup
	// is needed; -i keeps the headers for comparison.
	int rc = guest.run("curl -s -i -m 5 --connect-to example.test:80:" + std::string(kDevice) +
			   ":4433 'http://example.test/a?b=c'", &out);
	if (status)
		*status = rc;
	return out;
}

std::string RedirectTest::expected_302(const std::string &portal_ip, int id, int rd)
{
	// The port is spelled out as :80 although the guest's URL omits it.
	std::string target = "http://" + portal_ip + "/authManage/webpage_showpic.html?ID=" + std::to_string(id) +
			     "?data=" + percent_encode("http://example.test:80/a?b=c") + "&rd=" + std::to_string(rd);
	std::string body = "<html><head></head><body>This document has moved to <a href=\"" + target +
			   "\">here</a>.</body></html>";
	return "HTTP/1.1 302 Redirect\r\nServer: portal-auth\r\nLocation: " + target + "\r\nContent-Length: " +
	       std::to_string(body.size()) + "\r\n\r\n" + body;
}
