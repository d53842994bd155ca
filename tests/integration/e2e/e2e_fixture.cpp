#include "e2e_fixture.h"

#include <cstring>
#include <iostream>
#include <regex>

#include "../portal/portal_rows.h"
#include "dbapi_table.h"
#include "tables/portal_auth.h"

using namespace std::chrono_literals;
using testsupport::Guest;

namespace {

constexpr const char *kPhone = "13800000000";
constexpr const char *kMailbox = "guest@example.com";

// The name serves twice in log_in: as the start of the form's id and as the posted "kind" field.
const char *kind_name(LoginKind kind)
{
	switch (kind) {
	case LoginKind::onekey:
		return "onekey";
	case LoginKind::account:
		return "account";
	case LoginKind::sms:
		return "sms";
	case LoginKind::email:
		return "email";
	}
	return "";
}

/* The value of the page's hidden input `name`, unescaped. */
std::string hidden(const std::string &html, const std::string &name)
{
	std::smatch m;
	if (!std::regex_search(html, m, std::regex("<input type=\"hidden\" name=\"" + name + "\" value=\"([^\"]*)\"")))
		return "";
	std::string value = m[1].str();
	// The ampersand comes last so that text is unescaped only once: &amp;lt; ends as &lt; and not
	// as a bare bracket. Stepping past each replacement does the same for &amp;amp;, which ends as
	// &amp;.
	static const std::pair<const char *, const char *> entities[] = {
		{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
	for (const auto &e : entities)
		for (size_t at = 0; (at = value.find(e.first, at)) != std::string::npos; at += strlen(e.second))
			value.replace(at, strlen(e.first), e.second);
	return value;
}

} // namespace

void E2eTest::SetUp()
{
	// The bridge comes before the module, which guards its ports.
	testsupport::ensure_bridge();
	EmailLoginTest::SetUp();
	set("lan.portal_ip", kPortalIp);
	internet = std::make_unique<testsupport::Internet>(root);
	dns = std::make_unique<testsupport::Dnsmasq>(root, testsupport::kLanAddress, testsupport::kInternetAddress);
	portaltest::add_vlan(kVid, "guests", "");
}

void E2eTest::TearDown()
{
	// The output and the kernel set are collected before the base class tears down.
	if (HasFailure() && portald)
		std::cerr << "--- portald\n" << portald->output() << "--- kernel set\n" << kernel_set();
	EmailLoginTest::TearDown();
}

std::vector<std::string> E2eTest::portald_argv() const
{
	return {testsupport::bin_dir() + "/portald", "--backend", "nft"};
}

int E2eTest::add_portal_of(LoginKind kind)
{
	int id = 0;
	switch (kind) {
	case LoginKind::onekey:
		id = portaltest::add_portal(WEB_AUTH_TYPE_NO_PASSWORD, 1);
		break;
	case LoginKind::account:
		id = add_portal(1);
		account = add_account("guest");
		break;
	case LoginKind::sms:
		id = add_portal(1, 1);
		break;
	case LoginKind::email:
		id = add_email_portal(1, 0, testsupport::SmtpServer::kStarttlsPort);
		break;
	}
	EXPECT_GT(portaltest::add_interface("guests", 0, id), 0);
	return id;
}

void E2eTest::announce_ipv6()
{
	dns.reset();
	testsupport::add_lan_ipv6();
	dns = std::make_unique<testsupport::Dnsmasq>(root, testsupport::kLanAddress, testsupport::kInternetAddress,
						     testsupport::kLanAddress6);
}

void E2eTest::set_aging_time(int seconds)
{
	// Counting before the publish keeps an earlier request from ending the wait: with one already
	// recorded, only a second one will do.
	size_t before = kernel_requests("set_aging_time").size();
	set("portal.agingTime", std::to_string(seconds));
	testsupport::bus_publish_text("portal.update.aging.time", "");
	EXPECT_TRUE(testsupport::eventually([&] { return kernel_requests("set_aging_time").size() > before; }));
}

std::unique_ptr<Guest> E2eTest::join(const std::string &ip, const std::string &mac, const std::string &ssid)
{
	EXPECT_GT(portaltest::add_station(mac, ip, ssid.empty() ? 0 : 1, ssid), 0);
	return std::make_unique<Guest>(ssid.empty() ? kPort : ssid, ip + "/24", mac);
}

std::string E2eTest::browse(const Guest &guest)
{
	std::string out;
	guest.run("curl -s -i -m 5 http://internet.test/", &out);
	return out;
}

bool E2eTest::pings(const Guest &guest)
{
	return guest.run("ping -q -c1 -W1 " + std::string(testsupport::kInternetAddress) + " >/dev/null 2>&1") == 0;
}

bool E2eTest::on_internet(const std::string &answer)
{
	return answer.rfind("HTTP/1.", 0) == 0 && answer.find(" 200 ") != std::string::npos &&
	       answer.find(testsupport::kInternetPage) != std::string::npos;
}

bool E2eTest::at_portal(const std::string &answer, int id)
{
	// The text after the number ends the id, so a redirect to ID=12 does not pass for portal 1.
	const std::string location = "\r\nLocation: http://" + std::string(kPortalIp) +
				     "/authManage/webpage_showpic.html?ID=" + std::to_string(id) + "?data=";
	return answer.rfind("HTTP/1.1 302 ", 0) == 0 && answer.find(location) != std::string::npos;
}

std::string E2eTest::location(const std::string &answer)
{
	std::smatch m;
	return std::regex_search(answer, m, std::regex("\r\nLocation: ([^\r]*)\r\n")) ? m[1].str() : "";
}

Page E2eTest::log_in(const Guest &guest, LoginKind kind, const std::string &answer)
{
	const std::string page_url = location(answer);
	Page page = guest_curl(guest, testsupport::shell_quote(page_url));
	const char *name = kind_name(kind);
	// ADD_FAILURE records the failure and lets the function return a page, which a fatal assertion
	// cannot do in a function that returns a value.
	if (page.status != 200 || !page.has("id=\"" + std::string(name) + "-form\"")) {
		ADD_FAILURE() << "no " << name << " form at " << page_url << ": " << page.status << " " << page.body;
		return page;
	}
	const std::string path = "/portal/", host = kPortalIp;
	testsupport::Pairs fields = {{"ID", hidden(page.body, "ID")}, {"kind", name}, {"data", hidden(page.body, "data")}};
	switch (kind) {
	case LoginKind::onekey:
		break;
	case LoginKind::account:
		fields.insert(fields.end(), {{"user", "guest"}, {"password", "secret"}});
		break;
	case LoginKind::sms: {
		// The code request carries the fields gathered so far, and the code is then added to the
		// same list for the login post.
		fields.push_back({"phone", kPhone});
		Page sent = guest_post(guest, path + "code", fields, host);
		EXPECT_EQ(sent.result_class(), "ok") << sent.body;
		fields.push_back({"code", last_code()});
		break;
	}
	case LoginKind::email: {
		fields.push_back({"email", kMailbox});
		Page sent = guest_post(guest, path + "code", fields, host);
		EXPECT_EQ(sent.result_class(), "ok") << sent.body;
		auto mails = smtp.mails();
		// With no mail, back() on the empty list would be undefined, so a placeholder is posted
		// instead.
		fields.push_back({"code", mails.empty() ? "none" : code_in(mails.back())});
		break;
	}
	}
	return guest_post(guest, path + "login", fields, host);
}

bool E2eTest::start_module()
{
	// The new process is created before the old Process object is destroyed, so a caller ends the
	// old module first, as the crash tests do with a kill and a wait.
	portald = std::make_unique<testsupport::Process>(portald_argv(), root.host("/var/portald.log"));
	// A zero exit from portalctl is the sign that the backend answers.
	return testsupport::eventually(
		[] { return testsupport::run_cmd(testsupport::bin_dir() + "/portalctl state >/dev/null 2>&1") == 0; });
}

std::string E2eTest::kernel_set()
{
	std::string out;
	// Standard error is captured too, so when nft fails its message shows up in the test output.
	testsupport::run_cmd("nft -j list set inet portal auth 2>&1", &out);
	return out;
}

std::string E2eTest::backend_state()
{
	std::string out;
	testsupport::run_cmd(testsupport::bin_dir() + "/portalctl state", &out);
	return out;
}
