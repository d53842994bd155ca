// A guest in headless Chromium (Debian's chromium and chromedriver, driven by
// python3-selenium inside the guest's namespace) meets the portal: the login
// page, the escaping of what it typed, a one-click login and its result. The
// screenshot of each step stays in the build tree as the test's artefact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "guest.h"
#include "lychgate/rows.h"
#include "peers.h"
#include "session_fixture.h"
#include "tables/portal_auth.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Guest;
using testsupport::shell_quote;

class Browser : public SessionTest {
protected:
	testsupport::WebServer web{root};
	std::unique_ptr<Guest> guest;
	std::string artefacts;

	void SetUp() override
	{
		SessionTest::SetUp();
		testsupport::ensure_bridge();
		guest = std::make_unique<Guest>("guest", "192.168.0.10/24");
		start_daemon();
		artefacts = std::string(BROWSER_ARTEFACT_DIR) + "/" +
			    ::testing::UnitTest::GetInstance()->current_test_info()->name();
		fs::remove_all(artefacts);
		fs::create_directories(artefacts);
	}
	void TearDown() override
	{
		if (HasFailure())
			std::cerr << "--- websrv\n" << web.process().output();
		SessionTest::TearDown();
	}

	int add_typed_portal(int type)
	{
		db_table_t *tb = get_portal_auth_table();
		db_val_t v[PORTAL_COL_NUM] = {};
		v[PORTAL_COL_NAME] = str_val("Guest Wi-Fi");
		v[PORTAL_COL_AUTH_TYPE] = int_val(type);
		v[PORTAL_COL_EXPIRE_TIME] = int_val(1);
		return tb->add(tb, v);
	}

	/*
	 * Runs the guest's browser; its exit status, its output in `out`. It runs
	 * in a mount namespace of its own whose resolver is the guest's loopback,
	 * where nothing answers: a lookup fails at once instead of waiting on the
	 * host's name server, which the guest cannot reach.
	 */
	int browse(const std::vector<std::string> &args, std::string *out)
	{
		root.write_file("/etc/guest/resolv.conf", "nameserver 127.0.0.1\n");
		std::string cmd = "exec /usr/bin/python3 " + shell_quote(testsupport::source_dir() +
									 "/tests/integration/browser/guest_browser.py");
		for (const auto &a : args)
			cmd += " " + shell_quote(a);
		cmd += " --out " + shell_quote(artefacts) + " --tmp " + shell_quote(root.host("/tmp"));
		fs::create_directories(root.host("/tmp"));
		return guest->run("unshare -m sh -c " +
					  shell_quote("mount --bind " + shell_quote(root.host("/etc/guest/resolv.conf")) +
						      " /etc/resolv.conf && " + cmd) + " 2>&1",
				  out);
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
};

std::string page_url(int id, const std::string &asked)
{
	return "http://192.168.0.1/authManage/webpage_showpic.html?ID=" + std::to_string(id) +
	       "?data=" + asked + "&rd=1";
}

TEST_F(Browser, GuestLogsInWithOneClickAndSeesTheResult)
{
	int onekey = add_typed_portal(WEB_AUTH_TYPE_NO_PASSWORD);
	int account = add_typed_portal(WEB_AUTH_TYPE_PASSWORD);
	const std::string asked = "http://internet.test/";	/* as the browser writes the redirect's URL */
	std::string out;
	int rc = browse({"--start", page_url(onekey, "http%3A%2F%2Finternet.test%3A80%2F"), "--asked", asked,
			 "--account-page", page_url(account, "")},
			&out);
	EXPECT_EQ(rc, 0) << out;
	for (const char *shot : {"01-escaped-user-name.png", "02-portal-page.png", "03-login-result.png"})
		EXPECT_GT(fs::exists(artefacts + "/" + shot) ? fs::file_size(artefacts + "/" + shot) : 0, 1000u) << shot;

	// The login reached the daemon and the module as the guest's.
	EXPECT_THAT(kernel_users(), ::testing::ElementsAre(guest->ip()));
	EXPECT_EQ(online_count(), 1);
	// Nothing of the browser outlives the run.
	EXPECT_EQ(processes_naming(root.host("/tmp")), 0);
	EXPECT_EQ(processes_naming(artefacts + "/chromedriver.log"), 0);
}

} // namespace
