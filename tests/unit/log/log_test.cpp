/*
 * Checks the log functions by capturing standard output in a file and comparing it with the exact
 * text expected. Levels come from "debug.<module>" settings, changed either in this process or
 * through the cfm command in another one, and the tests demand that the next check sees the
 * change. Further cases run several threads at once to show that levels stay in range and lines
 * stay whole. The rest cover the hexdump and the variant for signal handlers, which skips the
 * level check and has a fixed maximum length.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "cfm.h"
#include "device.h"
#include "prod_common_debug.h"

namespace {

class Log : public ::testing::Test {
protected:
	// Must come before out, whose file lies inside this root.
	testsupport::DeviceRoot root;
	StdoutCapture out{root.host("/var/stdout.txt")};

	void set_level(const char *module, int level)
	{
		// Changes the setting in this process without a commit; tests that need it stored call
		// prod_cfm_commit() themselves.
		std::string key = std::string("debug.") + module;
		ASSERT_EQ(prod_cfm_set_int_val(key.c_str(), level), 0);
	}

	/* Commits the level from another process, as a user at the shell would. */
	void set_level_elsewhere(const char *module, int level)
	{
		std::string cmd = testsupport::bin_dir() + "/cfm set debug." + module + " " +
				  std::to_string(level);
		ASSERT_EQ(testsupport::run_cmd(cmd), 0);
	}
};

TEST_F(Log, LineLayout)
{
	// The first text has no newline and gets one; the second brings its own and must not get
	// another.
	prod_debug("req_auth", 123, PROD_DBG_ERROR, "lychgate", "user %s: %d", "bob", 7);
	prod_debug("f", 1, PROD_DBG_ERROR, "prod", "ends in newline\n");
	EXPECT_EQ(out.text(), "[lychgate] ERROR req_auth:123: user bob: 7\n"
			      "[prod] ERROR f:1: ends in newline\n");
}

TEST_F(Log, LongLineIsWhole)
{
	// Far longer than a typical line buffer, so a fixed size inside prod_debug() would show as a
	// cut.
	std::string big(10000, 'x');
	prod_debug("f", 1, PROD_DBG_ERROR, "m", "%s", big.c_str());
	EXPECT_EQ(out.text(), "[m] ERROR f:1: " + big + "\n");
}

// One combination of a module's level and a line's level, with the expected outcome.
struct Filter {
	int module_level;
	int line_level;
	bool printed;
};

class LogFilter : public Log, public ::testing::WithParamInterface<Filter> {};

TEST_P(LogFilter, PrintsByModuleLevel)
{
	const Filter &f = GetParam();
	set_level("lychgate", f.module_level);
	prod_debug("f", 1, f.line_level, "lychgate", "text");
	EXPECT_EQ(!out.text().empty(), f.printed);
}

// gtest finds this by argument lookup, so it has to stay in the namespace of Filter. Without it a
// failing case would be shown as raw bytes.
void PrintTo(const Filter &f, std::ostream *os)
{
	*os << "module " << f.module_level << " line " << f.line_level;
}

// OFF, FUNC and ERROR lines appear even at module level 0. DEBUG needs 3, INFO 4 and TRACE 5, and
// each is tested on both sides of its threshold.
INSTANTIATE_TEST_SUITE_P(Levels, LogFilter, ::testing::Values(
	Filter{0, PROD_DBG_OFF, true}, Filter{0, PROD_DBG_FUNC, true},
	Filter{0, PROD_DBG_ERROR, true}, Filter{0, PROD_DBG_DEBUG, false},
	Filter{2, PROD_DBG_DEBUG, false}, Filter{3, PROD_DBG_DEBUG, true},
	Filter{3, PROD_DBG_INFO, false}, Filter{4, PROD_DBG_INFO, true},
	Filter{4, PROD_DBG_TRACE, false}, Filter{5, PROD_DBG_TRACE, true}));

TEST_F(Log, LevelIsPerModule)
{
	set_level("portal", 5);
	EXPECT_EQ(get_dbg_level("portal"), 5);
	// A module without a setting has level 0, whatever the others are set to.
	EXPECT_EQ(get_dbg_level("lychgate"), 0);
	prod_debug("f", 1, PROD_DBG_DEBUG, "lychgate", "hidden");
	prod_debug("f", 2, PROD_DBG_DEBUG, "portal", "shown");
	EXPECT_EQ(out.text(), "[portal] DEBUG f:2: shown\n");
}

TEST_F(Log, LevelChangesWhileRunning)
{
	// Logs once before the change, so the module's level has already been looked up and a stale
	// value would be noticed.
	prod_debug("f", 1, PROD_DBG_DEBUG, "json", "before");
	set_level_elsewhere("json", 3);
	EXPECT_EQ(get_dbg_level("json"), 3);
	prod_debug("f", 2, PROD_DBG_DEBUG, "json", "during");
	set_level_elsewhere("json", 0);
	prod_debug("f", 3, PROD_DBG_DEBUG, "json", "after");
	EXPECT_EQ(out.text(), "[json] DEBUG f:2: during\n");
}

/* Levels are kept between lines; each change, here or by another process, shows at the next one. */
TEST_F(Log, EachChangeOfALevelShowsAtTheNextCheck)
{
	auto elsewhere = [](const std::string &args) {
		return [args] { ASSERT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/cfm " + args), 0); };
	};
	// The rows build on each other and must keep their order. json goes 3, 3, 0, 4, 4, 4 while
	// portal goes 0 and then stays at 5, so each row also shows that the other module was left
	// alone.
	struct {
		const char *what;
		std::function<void()> change;
		int json, portal;
	} changes[] = {
		{"committed elsewhere", elsewhere("set debug.json 3"), 3, 0},
		{"another module's committed elsewhere", elsewhere("set debug.portal 5"), 3, 5},
		{"removed elsewhere", elsewhere("unset debug.json"), 0, 5},
		{"set here, not committed", [] { prod_cfm_set_int_val("debug.json", 4); }, 4, 5},
		{"committed here", [] { prod_cfm_commit(); }, 4, 5},
		{"another key committed elsewhere", elsewhere("set sys.language en"), 4, 5},
	};
	EXPECT_EQ(get_dbg_level("json"), 0);
	EXPECT_EQ(get_dbg_level("portal"), 0);
	for (const auto &c : changes) {
		c.change();
		EXPECT_EQ(get_dbg_level("json"), c.json) << c.what;
		EXPECT_EQ(get_dbg_level("portal"), c.portal) << c.what;
		// Asked again after portal, so that an answer taken from a kept level is checked as well.
		EXPECT_EQ(get_dbg_level("json"), c.json) << c.what << ", again";
	}
}

TEST_F(Log, LevelIsTheDeviceRoots)
{
	set_level("lychgate", 4);
	ASSERT_EQ(prod_cfm_commit(), 0);
	EXPECT_EQ(get_dbg_level("lychgate"), 4);
	{
		// While this second root lives, its own settings count, so the level of 4 from the first
		// must not shine through.
		testsupport::DeviceRoot other;
		EXPECT_EQ(get_dbg_level("lychgate"), 0);
		set_level_elsewhere("lychgate", 2);
		EXPECT_EQ(get_dbg_level("lychgate"), 2);
	}
	// Points the process back to the first root, where the committed level must be found again.
	setenv("FW_ROOT", root.path().c_str(), 1);
	EXPECT_EQ(get_dbg_level("lychgate"), 4);
}

TEST_F(Log, LevelsReadByThreadsWhileTheyChange)
{
	std::atomic<bool> done{false};
	std::vector<std::thread> readers;
	for (int t = 0; t < 4; t++)
		readers.emplace_back([&] {
			const char *modules[] = {"lychgate", "portal", "json", "prod"};
			for (int i = 0; !done; i++) {
				int level = get_dbg_level(modules[i % 4]);
				// A reader cannot know how far the writer is, so it accepts the whole range from 0
				// to 5. The exact value is checked by the writing thread.
				ASSERT_TRUE(level >= 0 && level <= 5) << level;
			}
		});
	for (int level = 0; level <= 5; level++) {
		set_level("portal", level);
		ASSERT_EQ(prod_cfm_commit(), 0);
		EXPECT_EQ(get_dbg_level("portal"), level);
	}
	// Has to be set before the joins, as the readers loop until they see it.
	done = true;
	for (auto &r : readers)
		r.join();
}

TEST_F(Log, LinesOfThreadsNeverInterleave)
{
	const int threads = 8, lines = 200;
	const std::string payload(300, 'p');
	std::vector<std::thread> pool;
	for (int t = 0; t < threads; t++)
		pool.emplace_back([&, t] {
			for (int i = 0; i < lines; i++)
				prod_debug("worker", t, PROD_DBG_ERROR, "lychgate", "%s", payload.c_str());
		});
	for (auto &th : pool)
		th.join();

	std::istringstream in(out.text());
	std::string line;
	int count = 0;
	while (std::getline(in, line)) {
		count++;
		std::string head = "[lychgate] ERROR worker:";
		ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
		// The 1 skips the thread number, which is a single digit only while there are at most ten
		// threads.
		ASSERT_EQ(line.substr(head.size() + 1), ": " + payload) << line;
	}
	// 8 threads with 200 lines each must give 1600, so a lost line is noticed too.
	EXPECT_EQ(count, threads * lines);
}

TEST_F(Log, HexdumpShowsBytesAndText)
{
	// The literal is split after \xff because the hex escape would otherwise swallow the digits
	// that follow. Only 20 of the bytes are dumped, so X and Y must not appear.
	const unsigned char data[] = "AB\x01\xff" "0123456789abcdefXY";
	prod_hexdump("frame", data, 20);
	EXPECT_EQ(out.text(),
		  "frame (20 bytes):\n"
		  "0000  41 42 01 ff 30 31 32 33 34 35 36 37 38 39 61 62  |AB..0123456789ab|\n"
		  "0010  63 64 65 66                                      |cdef|\n");
}

TEST_F(Log, HexdumpKeepsALongLabelWhole)
{
	std::string label(200, 'L');
	prod_hexdump(label.c_str(), "x", 1);
	EXPECT_EQ(out.text().rfind(label + " (1 bytes):\n", 0), 0u) << out.text();
}

TEST_F(Log, SignalLineHasTheLayoutWithoutALevelCheck)
{
	// The module's level is 0 here, at which prod_debug() would drop a TRACE line.
	prod_debug_signal("sig_handler", 42, PROD_DBG_TRACE, "lychgate", "KILLed (signo=15), exiting ...");
	prod_debug_signal("f", -7, PROD_DBG_ERROR, "m", "ends in newline\n");
	// Null texts are printed as empty and an unknown level as "LEVEL?"; the line still ends in a
	// newline.
	prod_debug_signal(nullptr, 0, 99, nullptr, nullptr);
	EXPECT_EQ(out.text(), "[lychgate] TRACE sig_handler:42: KILLed (signo=15), exiting ...\n"
			      "[m] ERROR f:-7: ends in newline\n"
			      "[] LEVEL? :0: \n");
}

TEST_F(Log, SignalLineIsCutTo256Bytes)
{
	std::string big(1000, 'x');
	prod_debug_signal("f", 1, PROD_DBG_ERROR, "m", big.c_str());
	std::string text = out.text();
	// The newline counts towards the 256: 15 bytes of prefix, 240 of text and the newline.
	ASSERT_EQ(text.size(), 256u);
	EXPECT_EQ(text.rfind("[m] ERROR f:1: xxx", 0), 0u);
	EXPECT_EQ(text.back(), '\n');
}

TEST_F(Log, SignalLineLeavesErrnoAsItWas)
{
	/* a failing write must not change what the interrupted code sees */
	fflush(stdout);
	int saved = dup(1);
	// Standard output becomes a descriptor open for reading only, so the write inside the call
	// fails and sets errno.
	int ro = open("/dev/null", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(ro, 0);
	dup2(ro, 1);
	close(ro);
	errno = EINTR;
	prod_debug_signal("f", 1, PROD_DBG_ERROR, "m", "text");
	// Saved at once, because dup2() and close() below may change errno themselves.
	int after = errno;
	dup2(saved, 1);
	close(saved);
	EXPECT_EQ(after, EINTR);
}

TEST_F(Log, SelfNameIsTheCommandName)
{
	// Only the last part of the path is expected, whichever directory the binary was started from.
	EXPECT_STREQ(get_self_pname(), "log_test");
}

} // namespace
