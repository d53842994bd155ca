#include "e2e_fixture.h"

#include <iostream>

#include "../portal/portal_rows.h"
#include "dbapi_table.h"
#include "tables/portal_auth.h"

using namespace std::chrono_literals;
using testsupport::Guest;

namespace {

constexpr const char *kPhone = "13800000000";
constexpr const char *kMailbox = "guest@example.com";

bool nft_backend_built()
{
	std::string out;
	testsupport::run_cmd(testsupport::bin_dir() + "/portald --help", &out);
	return out.find("--backend") != std::string::npos;
}

} // namespace

void E2eTest::SetUp()
{
	if (!nft_backend_built())
		GTEST_SKIP() << "portald has no nft backend in this build";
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
		add_account("guest");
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

std::unique_ptr<Guest> E2eTest::join(const std::string &ip, const std::string &mac)
{
	EXPECT_GT(portaltest::add_station(mac, ip, 0), 0);
	return std::make_unique<Guest>(kPort, ip + "/24", mac);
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
	const std::string location = "\r\nLocation: http://" + std::string(kPortalIp) +
				     "/authManage/webpage_showpic.html?ID=" + std::to_string(id) + "?data=";
	return answer.rfind("HTTP/1.1 302 ", 0) == 0 && answer.find(location) != std::string::npos;
}

std::string E2eTest::log_in(const Guest &guest, LoginKind kind, int id)
{
	const std::string portal = std::to_string(id);
	std::string user = "guest", secret = "secret";
	switch (kind) {
	case LoginKind::onekey:
	case LoginKind::account:
		break;
	case LoginKind::sms:
		EXPECT_EQ(send_sms(std::string("page~") + kPhone + "~" + portal + "~"),
			  std::string("0~") + kPhone + "~0~page");
		user = kPhone;
		secret = last_code();
		break;
	case LoginKind::email: {
		EXPECT_EQ(send_email(std::string("page~") + kMailbox + "~" + portal),
			  std::string("0~") + kMailbox + "~0~page");
		auto mails = smtp.mails();
		user = kMailbox;
		secret = mails.empty() ? "none" : code_in(mails.back());
		break;
	}
	}
	return publish_for_result("portal.request.auth",
				  user + "~" + secret + "~" + guest.mac() + "~" + guest.ip() + "~page~" + portal,
				  "portal.auth.result");
}

bool E2eTest::start_module()
{
	portald = std::make_unique<testsupport::Process>(portald_argv(), root.host("/var/portald.log"));
	return testsupport::eventually(
		[] { return testsupport::run_cmd(testsupport::bin_dir() + "/portalctl state >/dev/null 2>&1") == 0; });
}

std::string E2eTest::kernel_set()
{
	std::string out;
	testsupport::run_cmd("nft -j list set inet portal auth 2>&1", &out);
	return out;
}

std::string E2eTest::backend_state()
{
	std::string out;
	testsupport::run_cmd(testsupport::bin_dir() + "/portalctl state", &out);
	return out;
}
