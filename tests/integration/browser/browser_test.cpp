// A guest in headless Chromium (Debian's chromium and chromedriver, driven by
// python3-selenium inside the guest's namespaces) on a phone's 390-pixel
// screen, on the whole road: the internet it asks for is answered by the
// portal page, a one-click login shows its result, the page it asked for
// then loads, the status page shows the time left and its log-out sends the
// guest back to the portal. On the way a user name of a script is shown as
// text; a Chinese browser gets it all in Chinese. The screenshot of each
// step stays in the build tree as the test's artefact.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "e2e_fixture.h"
#include "lychgate/core/rows.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"

namespace fs = std::filesystem;

namespace {

using testsupport::shell_quote;

class Browser : public E2eTest {
protected:
	std::string artefacts;

	void SetUp() override
	{
		E2eTest::SetUp();
		artefacts = std::string(BROWSER_ARTEFACT_DIR) + "/" +
			    ::testing::UnitTest::GetInstance()->current_test_info()->name();
		fs::remove_all(artefacts);
		fs::create_directories(artefacts);
	}
	void TearDown() override
	{
		std::cout << "screenshots: " << artefacts << "\n";
		E2eTest::TearDown();
	}

	/* Runs the guest's browser; its exit status, its output in `out`. */
	int browse_with_chromium(const testsupport::Guest &guest, const std::vector<std::string> &args,
				 std::string *out)
	{
		std::string cmd = "/usr/bin/python3 " +
				  shell_quote(testsupport::source_dir() + "/tests/integration/browser/guest_browser.py");
		for (const auto &a : args)
			cmd += " " + shell_quote(a);
		fs::create_directories(root.host("/tmp"));
		cmd += " --out " + shell_quote(artefacts) + " --tmp " + shell_quote(root.host("/tmp")) + " 2>&1";
		return guest.run(cmd, out);
	}

	/* Processes whose command line names `text` (the browser's profile or driver log). */
	static int processes_naming(const std::string &text)
	{
		int n = 0;
		for (const auto &entry : fs::directory_iterator("/proc")) {
			std::ifstream in(entry.path() / "cmdline", std::ios::binary);
			std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
			n += cmdline.find(text) != std::string::npos && cmdline.find("guest_browser.py") == std::string::npos;
		}
		return n;
	}

	/* Portal `id` shows its own page: `title` and `welcome`, as the web server writes them. */
	static void give_board(int id, const std::string &title, const std::string &welcome)
	{
		db_table_t *boards = get_portal_board_table();
		db_val_t v[PORTAL_COL_BOARD_NUM] = {};
		v[PORTAL_COL_BORD_NAME] = str_val("lobby");
		v[PORTAL_COL_AUTH_TITLE] = str_val(title.c_str());
		v[PORTAL_COL_BOARD_CONTENT] = str_val(welcome.c_str());
		v[PORTAL_COL_REDIRECT_TYPE] = int_val(1);
		ASSERT_GT(boards->add(boards, v), 0);
		db_table_t *portals = get_portal_auth_table();
		row_ptr row(portals->get(portals, id));
		ASSERT_TRUE(row);
		char page[] = "lobby";
		row->values[PORTAL_COL_PAGE_NAME].s = page;
		ASSERT_TRUE(portals->update_row(portals, row.get()));
	}

	/*
	 * The whole road in language `lang`: the escaping step on an account
	 * page, the internet to the portal page, the login, the internet, the
	 * status page and its log-out, the portal again. The session is gone
	 * at the end, and nothing of the browser is left.
	 */
	void guest_road(const std::string &lang, const std::string &title, const std::string &welcome,
			bool ipv6 = false)
	{
		int onekey = add_portal_of(LoginKind::onekey);
		give_board(onekey, title, welcome);
		/* on no interface: their pages only, for the escaping step and the forms' screenshots */
		int account = add_portal(1);
		int sms = add_portal(1, SMS_PROVIDER_JXT);
		int email = add_email_portal(1, 0, testsupport::SmtpServer::kStarttlsPort);
		start_daemon();
		guest = join("192.168.0.10", "02:00:00:00:00:10");
		/* the browser asks for AAAA records only once it has an address and a route for them */
		if (ipv6) {
			ASSERT_EQ(guest->ipv6_addresses().rfind("2001:db8:10:", 0), 0u);
			ASSERT_TRUE(testsupport::eventually([&] {
				std::string route;
				guest->run("ip -6 route show default", &route);
				return !route.empty();
			}));
		}

		std::string portal = std::string("http://") + kPortalIp;
		std::string page = portal + "/authManage/webpage_showpic.html?ID=";
		std::string out;
		EXPECT_EQ(browse_with_chromium(*guest,
					       {"--form-page", "account=" + page + std::to_string(account), "--form-page",
						"sms=" + page + std::to_string(sms), "--form-page",
						"email=" + page + std::to_string(email), "--lang", lang, "--start",
						"http://internet.test/", "--portal-page",
						page + std::to_string(onekey), "--asked", "http://internet.test/",
						"--account-page", page + std::to_string(account), "--internet-text",
						testsupport::kInternetPage, "--status-page", portal + "/portal/status",
						"--title", title, "--welcome", welcome},
					       &out),
			  0)
			<< out;
		for (const char *shot : {"01-account-page.png", "02-sms-page.png", "03-email-page.png",
					 "04-escaped-user-name.png", "05-portal-page.png", "06-login-result.png",
					 "07-internet-page.png", "08-status-page.png", "09-logged-out.png",
					 "10-portal-again.png"})
			EXPECT_GT(fs::exists(artefacts + "/" + shot) ? fs::file_size(artefacts + "/" + shot) : 0, 1000u)
				<< shot;

		// The log-out ended the session, in the tables and in the kernel's set.
		EXPECT_EQ(online_count(), 0);
		EXPECT_EQ(kernel_set().find(guest->ip()), std::string::npos) << kernel_set();
		// Nothing of the browser outlives the run.
		EXPECT_EQ(processes_naming(root.host("/tmp")), 0);
		EXPECT_EQ(processes_naming(artefacts + "/chromedriver.log"), 0);
	}

	std::unique_ptr<testsupport::Guest> guest;
};

/*
 * The link on from the result page goes out on a connection Chromium kept
 * from before the login, which the backend had diverted to the redirect
 * server: the admission must have ended those, or the guest meets the
 * portal again.
 */
TEST_F(Browser, GuestFromTheInternetThroughTheLoginPageBackToTheInternet)
{
	guest_road("en", "Harbour Caf\xc3\xa9 <Wi-Fi>", "Welcome aboard! Free Wi-Fi for our guests, an hour a login.");
}

TEST_F(Browser, AChineseBrowserGetsChinesePages)
{
	guest_road("zh-CN", "港湾咖啡 Wi-Fi", "欢迎光临！本店顾客免费上网，每次登录一小时。");
}

/*
 * On an IPv6-only internet (its name has an AAAA record alone), as some
 * carriers give phones: the browser's first request goes over IPv6 and
 * meets the portal, the login lets it through over IPv6, and its IPv4
 * never reaches the internet.
 */
TEST_F(Browser, TheRoadOnAnInternetOfIPv6Only)
{
	internet.reset();
	internet = std::make_unique<testsupport::Internet>(root, true);
	announce_ipv6();
	guest_road("en", "Harbour Caf\xc3\xa9", "Welcome aboard!", true);
	EXPECT_NE(root.read_file("/var/internet/httpd6.log").find("2001:db8:10:"), std::string::npos)
		<< root.read_file("/var/internet/httpd6.log");
	EXPECT_EQ(root.read_file("/var/internet/httpd.log").find(testsupport::kWanAddress), std::string::npos)
		<< root.read_file("/var/internet/httpd.log");
}

} // namespace
