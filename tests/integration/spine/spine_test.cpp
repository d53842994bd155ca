// lychgate as a process: single instance, default portal rows, signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cfm.h"
#include "device.h"
#include "tables/online.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"

using namespace std::chrono_literals;
using testsupport::Broker;
using testsupport::DeviceRoot;
using testsupport::Process;

namespace {

// A start that got as far as the bus loop prints this line. Tests wait for it before they read
// tables or send signals, and a failed start must not show it.
const char kStarted[] = "started, running the bus loop";

// Member order matters. The root is built first, because the broker writes its configuration and
// log there, and on the way out the broker ends before the folder is removed. The tests open the
// tables in their own process and read the rows that the separate lychgate process wrote.
class SpineTest : public ::testing::Test {
protected:
	DeviceRoot root;
	Broker broker{root};

	// Names for both languages are stored, so a test switches by changing sys.language alone.
	// Tests that depend on is.portal.init set it themselves.
	void SetUp() override
	{
		set("debug.lychgate", "3");
		set("sys.language", "en");
		set("portal.pagename.en", "Guest");
		set("portal.pagetitle.en", "Welcome");
		set("portal.pagename.cn", "访客");
		set("portal.pagetitle.cn", "欢迎");
	}

	// Commits after each value, so no setting is pending when a test launches lychgate.
	void set(const char *key, const char *value)
	{
		prod_cfm_set_val(key, value);
		prod_cfm_commit();
	}

	// Returns without waiting for readiness, which lets a test of a failing start wait for the
	// exit instead. The log is a path inside the device root.
	std::unique_ptr<Process> start(const std::string &log = "/var/lychgate.log",
				       const std::map<std::string, std::string> &env = {})
	{
		return std::make_unique<Process>(std::vector<std::string>{testsupport::bin_dir() + "/lychgate"},
						 root.host(log), env);
	}

	std::unique_ptr<Process> start_ready()
	{
		auto p = start();
		// EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
		// returning a pointer cannot do. The test is marked failed and goes on.
		EXPECT_TRUE(p->wait_for_output(kStarted, 10s)) << p->output();
		return p;
	}

	// Waits as well as signals, because an instance that still runs makes the next one exit. The
	// result of the wait is not checked.
	static void stop(Process &p)
	{
		p.signal(SIGTERM);
		p.wait(5s);
	}

	// A NULL column reads as an empty string, so it can be compared without a crash.
	static std::string text(const db_row_t *row, int col)
	{
		return row->values[col].s ? row->values[col].s : "";
	}

	static int add_portal(const char *page, int expire)
	{
		db_table_t *tb = get_portal_auth_table();
		db_val_t v[PORTAL_COL_NUM];
		// Columns not set below stay zero or NULL instead of holding stack garbage.
		memset(v, 0, sizeof(v));
		v[PORTAL_COL_NAME].s = const_cast<char *>("lobby");
		v[PORTAL_COL_AUTH_TYPE].i = WEB_AUTH_TYPE_PASSWORD;
		v[PORTAL_COL_PAGE_NAME].s = const_cast<char *>(page);
		v[PORTAL_COL_EXPIRE_TIME].i = expire;
		// The tests compare this result with the row's number: 1 for the first row, 2 for the
		// second.
		return tb->add(tb, v);
	}

	static int add_board(const char *name, const char *title)
	{
		db_table_t *tb = get_portal_board_table();
		db_val_t v[PORTAL_COL_BOARD_NUM];
		memset(v, 0, sizeof(v));
		v[PORTAL_COL_BORD_NAME].s = const_cast<char *>(name);
		v[PORTAL_COL_AUTH_TITLE].s = const_cast<char *>(title);
		v[PORTAL_COL_PIC_LINK1].s = const_cast<char *>("http://example.invalid/1.jpg");
		// Differs from the 1 that a default row gets, so a test can tell a kept value from a
		// rewritten one.
		v[PORTAL_COL_REDIRECT_TYPE].i = 2;
		return tb->add(tb, v);
	}
};

TEST_F(SpineTest, FirstStartCreatesTheDefaultPortalAndRenamesThePictures)
{
	set("is.portal.init", "1");
	root.write_file("/cfg/webpush/webAuthLogo.jpg", "logo");
	root.write_file("/cfg/webpush/webAuthPic1.jpg", "pic");

	auto p = start_ready();
	db_table_t *auth = get_portal_auth_table();
	db_table_t *board = get_portal_board_table();
	ASSERT_EQ(auth->count(auth), 1);
	ASSERT_EQ(board->count(board), 1);

	// The caller owns the returned row and must free it. A missing row is null, hence the ASSERT
	// before the first column is read.
	db_row_t *row = auth->get(auth, 1);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(row->values[PORTAL_COL_AUTH_TYPE].i, WEB_AUTH_TYPE_NO_PASSWORD);
	EXPECT_EQ(text(row, PORTAL_COL_PAGE_NAME), "Guest");
	EXPECT_EQ(row->values[PORTAL_COL_EXPIRE_TIME].i, 24);
	EXPECT_EQ(text(row, PORTAL_COL_NAME), "");
	free(row);

	row = board->get(board, 1);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(text(row, PORTAL_COL_BORD_NAME), "Guest");
	EXPECT_EQ(text(row, PORTAL_COL_AUTH_TITLE), "Welcome");
	EXPECT_EQ(row->values[PORTAL_COL_REDIRECT_TYPE].i, 1);
	free(row);

	// Each name gains a 1 before its extension, so webAuthPic1.jpg becomes webAuthPic11.jpg.
	// Comparing the contents shows that the files were moved, not made anew.
	EXPECT_EQ(root.read_file("/cfg/webpush/webAuthLogo1.jpg"), "logo");
	EXPECT_EQ(root.read_file("/cfg/webpush/webAuthPic11.jpg"), "pic");
	EXPECT_FALSE(root.exists("/cfg/webpush/webAuthLogo.jpg"));
	EXPECT_FALSE(root.exists("/cfg/webpush/webAuthPic1.jpg"));

	// Again, with new uploads lying there: nothing is added or renamed.
	stop(*p);
	root.write_file("/cfg/webpush/webAuthLogo.jpg", "new logo");
	root.write_file("/cfg/webpush/webAuthPic1.jpg", "new pic");
	p = start_ready();
	EXPECT_EQ(auth->count(auth), 1);
	EXPECT_EQ(board->count(board), 1);
	EXPECT_EQ(root.read_file("/cfg/webpush/webAuthLogo.jpg"), "new logo");
	EXPECT_EQ(root.read_file("/cfg/webpush/webAuthLogo1.jpg"), "logo");
	EXPECT_EQ(root.read_file("/cfg/webpush/webAuthPic11.jpg"), "pic");
}

TEST_F(SpineTest, ChineseDeviceTakesTheChineseNames)
{
	set("is.portal.init", "1");
	set("sys.language", "cn");
	// The cn setting replaced the en from SetUp before this start. The English names are stored
	// too, so ignoring the language would show up as Guest in the row.
	auto p = start_ready();

	db_table_t *board = get_portal_board_table();
	db_row_t *row = board->get(board, 1);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(text(row, PORTAL_COL_BORD_NAME), "访客");
	EXPECT_EQ(text(row, PORTAL_COL_AUTH_TITLE), "欢迎");
	free(row);
}

TEST_F(SpineTest, PageNameChangeRewritesOnlyRowOne)
{
	// These rows exist before the first start, and row 1 has a page name other than the configured
	// Guest. Row 2 is there to catch an update that reaches too far.
	ASSERT_EQ(add_portal("Old", 8), 1);
	ASSERT_EQ(add_portal("Second", 2), 2);
	ASSERT_EQ(add_board("Old", "Old title"), 1);
	ASSERT_EQ(add_board("Second", "Second title"), 2);
	set("is.portal.init", "1");

	auto p = start_ready();
	db_table_t *auth = get_portal_auth_table();
	db_table_t *board = get_portal_board_table();
	// Still two rows: start-up changes row 1 in place and adds no default beside it.
	EXPECT_EQ(auth->count(auth), 2);
	EXPECT_EQ(board->count(board), 2);

	db_row_t *row = auth->get(auth, 1);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(text(row, PORTAL_COL_PAGE_NAME), "Guest");
	EXPECT_EQ(text(row, PORTAL_COL_NAME), "lobby");		// the rest of the row stays
	EXPECT_EQ(row->values[PORTAL_COL_AUTH_TYPE].i, WEB_AUTH_TYPE_PASSWORD);
	// The stored 8 survives; a row replaced by the default would have 24.
	EXPECT_EQ(row->values[PORTAL_COL_EXPIRE_TIME].i, 8);
	free(row);
	row = auth->get(auth, 2);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(text(row, PORTAL_COL_PAGE_NAME), "Second");
	free(row);

	row = board->get(board, 1);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(text(row, PORTAL_COL_BORD_NAME), "Guest");
	EXPECT_EQ(text(row, PORTAL_COL_AUTH_TITLE), "Welcome");
	EXPECT_EQ(text(row, PORTAL_COL_PIC_LINK1), "http://example.invalid/1.jpg");
	EXPECT_EQ(row->values[PORTAL_COL_REDIRECT_TYPE].i, 2);
	free(row);
	row = board->get(board, 2);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(text(row, PORTAL_COL_BORD_NAME), "Second");
	EXPECT_EQ(text(row, PORTAL_COL_AUTH_TITLE), "Second title");
	free(row);
}

TEST_F(SpineTest, WithoutPortalInitNothingIsCreated)
{
	set("is.portal.init", "0");
	// Gives a wrongly run rename something to move, which the last check would notice.
	root.write_file("/cfg/webpush/webAuthLogo.jpg", "logo");
	auto p = start_ready();
	db_table_t *auth = get_portal_auth_table();
	db_table_t *board = get_portal_board_table();
	EXPECT_EQ(auth->count(auth), 0);
	EXPECT_EQ(board->count(board), 0);
	EXPECT_TRUE(root.exists("/cfg/webpush/webAuthLogo.jpg"));
}

TEST_F(SpineTest, SecondInstanceExitsWith255AndChangesNothing)
{
	set("is.portal.init", "1");
	auto first = start_ready();

	// Had the second instance started up, it would rewrite row 1 and
	// empty the online table.
	set("portal.pagename.en", "Changed");
	// The row goes in only after the first instance is ready, since start-up empties this table.
	// From here on, only a second start-up could remove it.
	db_table_t *online = get_auth_ol_table();
	db_val_t v[OL_COL_NUM];
	memset(v, 0, sizeof(v));
	v[AUTH_OL_COL_TYPE].s = const_cast<char *>("Web");
	v[AUTH_OL_COL_IP].s = const_cast<char *>("10.0.0.2");
	ASSERT_NE(online->add(online, v), 0);
	// A log of its own keeps the first instance's lines out of the check for empty output.
	auto second = start("/var/second.log");
	int status = second->wait(10s);
	ASSERT_NE(status, -1) << "the second instance keeps running";
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 255);
	EXPECT_EQ(second->output(), "");

	db_table_t *auth = get_portal_auth_table();
	db_row_t *row = auth->get(auth, 1);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(text(row, PORTAL_COL_PAGE_NAME), "Guest");
	free(row);
	// One row left means the table was not emptied, just as Guest above means row 1 was not
	// rewritten.
	EXPECT_EQ(online->count(online), 1);
	EXPECT_TRUE(first->running());
}

TEST_F(SpineTest, PipeAndChildSignalsChangeNothing)
{
	auto p = start_ready();
	p->signal(SIGPIPE);
	p->signal(SIGCHLD);
	// There is no event to wait for when a signal should do nothing, so the process gets a fixed
	// time in which it could end.
	std::this_thread::sleep_for(500ms);
	ASSERT_TRUE(p->running()) << p->output();
	EXPECT_EQ(p->output().find("KILLed"), std::string::npos);
}

TEST_F(SpineTest, TerminatingSignalIsLoggedOnceAndEndsTheProcessByIt)
{
	for (int signo : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGIO, SIGPROF, SIGVTALRM}) {
		// Each signal gets its own log. Logs are appended to, so in a shared one the start line of
		// an earlier round would end the wait below too soon.
		auto p = start("/var/signal" + std::to_string(signo) + ".log");
		ASSERT_TRUE(p->wait_for_output(kStarted, 10s)) << p->output();
		p->signal(signo);
		int status = p->wait(5s);
		ASSERT_NE(status, -1) << "signal " << signo;
		// The process must die by the signal itself and not through exit(), so that its parent
		// sees the true cause. For SIGTERM that means signal 15 here and "KILLed (signo=15),
		// exiting ..." in the log.
		ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signo << ": status " << status;
		EXPECT_EQ(WTERMSIG(status), signo);

		std::string out = p->output();
		const std::string line = "KILLed (signo=" + std::to_string(signo) + "), exiting ...";
		size_t at = out.find(line);
		ASSERT_NE(at, std::string::npos) << out;
		// Searching from one byte past the first match finds a second KILLed line, if a handler
		// ran twice.
		EXPECT_EQ(out.find("KILLed", at + 1), std::string::npos) << out;
	}
}

TEST_F(SpineTest, UnopenableTableFailsStartUp)
{
	// A folder where the in-memory database file belongs: the online table cannot open.
	root.write_file("/var/mem.db/blocker", "");
	// Plain start(), because the ready line must not appear in this case.
	auto p = start();
	int status = p->wait(10s);
	ASSERT_NE(status, -1);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 255);
	EXPECT_EQ(p->output().find(kStarted), std::string::npos);
}

TEST_F(SpineTest, NoBusTransportFailsStartUpWithALine)
{
	// A bus port setting that names no port: no transport to any broker can be made.
	auto p = start("/var/lychgate.log", {{"EVBUS_PORT", "18x3"}});
	// The fixture's broker is up, so a missing broker cannot explain the exit. The bad port is set
	// in the child's environment alone and does not reach later tests.
	int status = p->wait(10s);
	ASSERT_NE(status, -1) << "keeps running without a bus";
	ASSERT_TRUE(WIFEXITED(status)) << status;
	EXPECT_EQ(WEXITSTATUS(status), 255);
	EXPECT_NE(p->output().find("no message bus, exiting"), std::string::npos) << p->output();
}

} // namespace
