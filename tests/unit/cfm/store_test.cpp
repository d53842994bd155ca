/*
 * Exercises the settings store through its C calls in this process and, for the view of another
 * process, through the cfm tool. A set stays pending here until a commit merges it into a file
 * under /cfg, and a read has to notice what others wrote in the meantime. The default and factory
 * settings are stores of their own beside it; the default one needs no separate commit call. The
 * parameterised fixtures build on CfmStore to run value and number tables.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apmib.h"
#include "cfm.h"
#include "cfm_cli.h"
#include "device.h"

using cfmtest::cfm;

namespace {

class CfmStore : public ::testing::Test {
protected:
	// gtest builds a new fixture object for each test, so no test sees the settings of another.
	testsupport::DeviceRoot root;

	/* The value another process reads from the committed store. */
	std::string other_get(const std::string &key, const std::string &store = "")
	{
		std::vector<std::string> args;
		// The store option has to come before the "get" command.
		if (!store.empty())
			args.push_back(store);
		args.insert(args.end(), {"get", key});
		std::string out;
		if (cfm(args, &out) != 0)
			return "<unset>";
		// Drops the one newline the tool prints after the value; newlines inside the value stay.
		return out.substr(0, out.size() - 1);
	}

	std::string other_list()
	{
		std::string out;
		cfm({"list"}, &out);
		return out;
	}
};

std::string get_value(const char *key)
{
	// GetValue leaves the buffer alone for a missing key, so this marker survives and tells an
	// unset key from an empty value.
	char buf[256] = "<unset>";
	GetValue(key, buf);
	return buf;
}

TEST_F(CfmStore, SetIsSeenHereAtOnceAndByOthersOnlyAfterCommit)
{
	ASSERT_EQ(prod_cfm_set_val("lan.ip", "10.0.0.1"), 0);
	EXPECT_EQ(get_value("lan.ip"), "10.0.0.1");
	EXPECT_EQ(other_get("lan.ip"), "<unset>");
	ASSERT_EQ(prod_cfm_commit(), 0);
	EXPECT_EQ(other_get("lan.ip"), "10.0.0.1");
}

TEST_F(CfmStore, WrapSetValueAndCommitCfmStoreDurably)
{
	ASSERT_EQ(__wrap_SetValue("reason.reboot", "ate"), 0);
	ASSERT_EQ(CommitCfm(), 0);
	EXPECT_EQ(other_get("reason.reboot"), "ate");
}

TEST_F(CfmStore, CommitKeepsKeysCommittedByAnotherProcess)
{
	ASSERT_EQ(prod_cfm_set_val("a", "1"), 0);
	// Committed between this process's set and its commit, so the commit has to merge with the
	// file as it is now, not write back an older copy.
	ASSERT_EQ(cfm({"set", "b", "2"}), 0);
	ASSERT_EQ(prod_cfm_commit(), 0);
	EXPECT_EQ(other_list(), "a=1\nb=2\n");

	/* x was committed here earlier: a later commit of y must not restore its old value */
	ASSERT_EQ(prod_cfm_set_val("x", "mine"), 0);
	ASSERT_EQ(prod_cfm_commit(), 0);
	ASSERT_EQ(cfm({"set", "x", "theirs"}), 0);
	// Key a was also committed here earlier. Its removal must survive too, so a commit may apply
	// only the changes still pending, here y.
	ASSERT_EQ(cfm({"unset", "a"}), 0);
	ASSERT_EQ(prod_cfm_set_val("y", "3"), 0);
	ASSERT_EQ(prod_cfm_commit(), 0);
	EXPECT_EQ(other_list(), "b=2\nx=theirs\ny=3\n");
}

TEST_F(CfmStore, SeesCommitsOfAnotherProcessWhileRunning)
{
	// Reading before the file exists matters: that "no such key" must not be kept once the file
	// appears.
	EXPECT_EQ(get_value("portal.en"), "<unset>");
	ASSERT_EQ(cfm({"set", "portal.en", "1"}), 0);
	EXPECT_EQ(get_value("portal.en"), "1");
	/* same size as before: the change is noticed by inode and mtime */
	ASSERT_EQ(cfm({"set", "portal.en", "0"}), 0);
	EXPECT_EQ(get_value("portal.en"), "0");
	ASSERT_EQ(cfm({"unset", "portal.en"}), 0);
	EXPECT_EQ(get_value("portal.en"), "<unset>");
}

/* Writers outside the tool may rewrite the file in place, as `echo k=b > file` does. */
TEST_F(CfmStore, InPlaceRewritesOfEqualSizeWithinOneClockTickAreSeen)
{
	// Repeated because only some of the rounds may have both writes in one clock tick, where the
	// mtime cannot tell them apart.
	for (int i = 0; i < 20; i++) {
		root.write_file("/cfg/settings.cfm", "k=a\n");
		ASSERT_EQ(get_value("k"), "a") << i;
		root.write_file("/cfg/settings.cfm", "k=b\n");
		ASSERT_EQ(get_value("k"), "b") << i;
	}
}

TEST_F(CfmStore, InPlaceRewriteThatKeepsTheOldMtimeIsSeen)
{
	const std::string file = root.host("/cfg/settings.cfm");
	const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
	root.write_file("/cfg/settings.cfm", "k=a\n");
	ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), hour_ago, 0), 0);
	ASSERT_EQ(get_value("k"), "a");
	/* as `cp -p` or `touch -r` leave it: same inode, size and mtime */
	root.write_file("/cfg/settings.cfm", "k=b\n");
	// Puts the mtime back but moves the ctime to now, since utimensat cannot set that one. Besides
	// the contents, it is what still differs.
	ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), hour_ago, 0), 0);
	EXPECT_EQ(get_value("k"), "b");
}

/* Makes the store's file look old, so reads trust what they last saw until something changes. */
void age(const testsupport::DeviceRoot &root, const std::string &fw_path)
{
	const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
	// A failed ASSERT returns from this helper only; the calling test runs on, already marked as
	// failed.
	ASSERT_EQ(utimensat(AT_FDCWD, root.host(fw_path).c_str(), hour_ago, 0), 0);
}

/* Each way another process changes a settled store is seen at the very next read. */
TEST_F(CfmStore, ChangesOfASettledStoreAreSeenAtTheNextRead)
{
	const std::string file = "/cfg/settings.cfm";
	const std::string f = "'" + root.host(file) + "'";
	struct {
		const char *what;
		std::string shell;	/* "": a commit of `value` by the cfm tool */
		const char *value;
		const char *expect;
	} changes[] = {
		{"commit by the tool", "", "b", "b"},
		{"in-place rewrite", "echo k=c > " + f, nullptr, "c"},
		{"replaced by rename", "echo k=d > " + f + ".x && mv " + f + ".x " + f, nullptr, "d"},
		{"removed", "rm " + f, nullptr, "<unset>"},
		{"folder made again", "rm -r '" + root.host("/cfg") + "' && mkdir '" + root.host("/cfg") + "' && echo k=e > " + f,
		 nullptr, "e"},
		{"commit after the folder was made again", "", "f", "f"},
	};
	root.write_file(file, "k=a\n");
	age(root, file);
	ASSERT_EQ(get_value("k"), "a");
	// The rows build on each other and their order matters: the last one commits into the folder
	// that the row before it made again.
	for (const auto &c : changes) {
		if (c.shell.empty())
			ASSERT_EQ(cfm({"set", "k", c.value}), 0) << c.what;
		else
			ASSERT_EQ(testsupport::run_cmd(c.shell), 0) << c.what;
		EXPECT_EQ(get_value("k"), c.expect) << c.what;
		// After the "removed" row there is no file whose times could be set.
		if (root.exists(file))
			age(root, file);
		// Ageing touches the file's metadata too, so this read checks that the value holds, and it
		// lets the store see the aged file before the next row changes it.
		EXPECT_EQ(get_value("k"), c.expect) << c.what << ", read again";
	}
}

/* A child made by fork() shares the parent's watch queue; reading there must not hide a change from the parent. */
TEST_F(CfmStore, ChildReadsDoNotHideAChangeFromTheParent)
{
	const std::string file = "/cfg/settings.cfm";
	root.write_file(file, "k=a\n");
	age(root, file);
	ASSERT_EQ(get_value("k"), "a");
	// Changed before the fork and not yet read here, so the notice is still waiting when parent
	// and child come to share the queue.
	ASSERT_EQ(cfm({"set", "k", "b"}), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	// The result travels in the exit status, because a failed check in the child would not reach
	// the parent's gtest. _exit also keeps the child from running the parent's exit handlers.
	if (child == 0)
		_exit(get_value("k") == "b" ? 0 : 1);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(get_value("k"), "b");
}

TEST_F(CfmStore, FailedReadIsRetriedWithoutAChangeOfTheFile)
{
	const std::string file = root.host("/cfg/settings.cfm");
	const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
	root.write_file("/cfg/settings.cfm", "k=a\n");
	ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), hour_ago, 0), 0);

	/* no descriptor left for the store to open, as in a daemon out of them for a moment */
	rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	// open returns the lowest free descriptor number. If that is 5, then 0 to 4 are taken, and a
	// limit of 5 makes every further open fail.
	int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(lowest, 0);
	close(lowest);
	rlimit tight = saved;
	tight.rlim_cur = lowest;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
	std::string during = get_value("k");
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

	EXPECT_EQ(during, "<unset>");
	// The file has not changed since the failed read, so a store that remembered the failure as an
	// empty file would still answer "<unset>".
	EXPECT_EQ(get_value("k"), "a");
}

TEST_F(CfmStore, OwnPendingChangeWinsOverOtherCommits)
{
	ASSERT_EQ(prod_cfm_set_val("k", "mine"), 0);
	ASSERT_EQ(cfm({"set", "k", "theirs"}), 0);
	// The read takes in the other commit, yet the pending value hides it; the later commit then
	// overwrites it.
	EXPECT_EQ(get_value("k"), "mine");
	ASSERT_EQ(prod_cfm_commit(), 0);
	EXPECT_EQ(other_get("k"), "mine");
}

TEST_F(CfmStore, ConcurrentCommitsOfManyProcessesAllSurvive)
{
	std::string cmd = "for i in $(seq 1 20); do " + testsupport::bin_dir() +
			  "/cfm set key$i val$i & done; wait";
	// A plain "wait" returns 0 even if one of the jobs failed, so a lost commit shows up only as a
	// missing key below.
	ASSERT_EQ(testsupport::run_cmd(cmd), 0);
	for (int i = 1; i <= 20; i++)
		EXPECT_EQ(get_value(("key" + std::to_string(i)).c_str()), "val" + std::to_string(i));
}

TEST_F(CfmStore, ConcurrentThreadsAllCommit)
{
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([t] {
			// Results are not checked inside the threads. Every key is distinct, so 4 threads with
			// 25 keys each must leave 100 lines.
			for (int i = 0; i < 25; i++) {
				std::string key = "t" + std::to_string(t) + "." + std::to_string(i);
				prod_cfm_set_val(key.c_str(), "v");
				get_value(key.c_str());
				prod_cfm_commit();
			}
		});
	for (auto &th : threads)
		th.join();
	std::string out;
	ASSERT_EQ(cfm({"list"}, &out), 0);
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 100);
}

struct RoundTrip {
	const char *key;
	const char *value;
};

// gtest finds this by argument type and prints the value in place of the struct's raw bytes.
void PrintTo(const RoundTrip &c, std::ostream *os) { *os << ::testing::PrintToString(std::string(c.value)); }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the one from CfmStore.
class CfmRoundTrip : public CfmStore, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(CfmRoundTrip, ValueSurvivesTheFile)
{
	const RoundTrip &c = GetParam();
	ASSERT_EQ(prod_cfm_set_val(c.key, c.value), 0);
	ASSERT_EQ(prod_cfm_commit(), 0);
	EXPECT_EQ(other_get(c.key), c.value);
	/* one line per key, whatever the value holds */
	std::string file = root.read_file("/cfg/settings.cfm");
	// A single key gives two newlines, so the file has one line besides the pair's own. Written
	// unescaped, "two\nlines" would make it three.
	EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
}

// These are the characters that the file format itself uses: a real newline must stay distinct
// from a backslash followed by n, and a key may hold "=" or start with "#".
INSTANTIATE_TEST_SUITE_P(Values, CfmRoundTrip, ::testing::Values(
	RoundTrip{"k", "two\nlines"},
	RoundTrip{"k", "a=b=c"},
	RoundTrip{"k", "back\\slash"},
	RoundTrip{"k", "\\n is not a newline"},
	RoundTrip{"k", "ends in backslash\\"},
	RoundTrip{"k", "crlf\r\n"},
	RoundTrip{"k", ""},
	RoundTrip{"k", "  spaces  "},
	RoundTrip{"k", "\xe4\xb8\xad\xe6\x96\x87"},
	RoundTrip{"key=with\nnewline", "v"},
	RoundTrip{"#hash", "v"},
	RoundTrip{"\\", "\\="}));

TEST_F(CfmStore, LeftoverTempFileOfACrashedCommitDoesNotCorrupt)
{
	ASSERT_EQ(prod_cfm_set_val("a", "1"), 0);
	ASSERT_EQ(prod_cfm_commit(), 0);
	root.write_file("/cfg/settings.cfm.tmp", "a=broken\nb=half-writ");

	EXPECT_EQ(other_get("a"), "1");
	EXPECT_EQ(other_get("b"), "<unset>");
	ASSERT_EQ(prod_cfm_set_val("c", "3"), 0);
	ASSERT_EQ(prod_cfm_commit(), 0);
	EXPECT_EQ(other_list(), "a=1\nc=3\n");
	// The commit succeeded despite the leftover and did not leave it behind.
	EXPECT_FALSE(root.exists("/cfg/settings.cfm.tmp"));
}

TEST_F(CfmStore, HandWrittenFileIsRead)
{
	// Lines without "=" or with an empty key are skipped, and the last line counts even without a
	// newline. The note holds a backslash and an n, which reads back as a newline; "list" prints
	// it in the escaped form.
	root.write_file("/cfg/settings.cfm", "lan.ip=192.168.0.1\nno separator\n=no key\nnote=x\\ny");
	EXPECT_EQ(get_value("lan.ip"), "192.168.0.1");
	EXPECT_EQ(get_value("note"), "x\ny");
	EXPECT_EQ(other_list(), "lan.ip=192.168.0.1\nnote=x\\ny\n");
}

TEST_F(CfmStore, RefusesMissingKeyOrValue)
{
	EXPECT_EQ(prod_cfm_set_val("", "v"), -1);
	EXPECT_EQ(prod_cfm_set_val(nullptr, "v"), -1);
	EXPECT_EQ(prod_cfm_set_val("k", nullptr), -1);
	// With nothing pending a commit succeeds and does not create the file.
	EXPECT_EQ(prod_cfm_commit(), 0);
	EXPECT_FALSE(root.exists("/cfg/settings.cfm"));
}

struct IntCase {
	const char *text;
	int value;
};

void PrintTo(const IntCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class CfmInt : public CfmStore, public ::testing::WithParamInterface<IntCase> {};

TEST_P(CfmInt, Parses)
{
	ASSERT_EQ(prod_cfm_set_val("n", GetParam().text), 0);
	EXPECT_EQ(prod_cfm_get_int_val("n"), GetParam().value);
}

// Spaces around a decimal number are accepted; other extra text gives 0. So does a number out of
// range: 2147483648 is one above INT_MAX and is not clipped to it.
INSTANTIATE_TEST_SUITE_P(Texts, CfmInt, ::testing::Values(
	IntCase{"42", 42}, IntCase{"-7", -7}, IntCase{"+5", 5}, IntCase{" 12", 12},
	IntCase{"12 ", 12}, IntCase{"007", 7}, IntCase{"12abc", 0}, IntCase{"abc", 0},
	IntCase{"", 0}, IntCase{"0x10", 0}, IntCase{"2147483647", INT_MAX},
	IntCase{"-2147483648", INT_MIN}, IntCase{"2147483648", 0},
	IntCase{"99999999999999999999", 0}));

TEST_F(CfmStore, IntOfUnsetKeyIsZeroAndSetIntStoresDecimal)
{
	EXPECT_EQ(prod_cfm_get_int_val("none"), 0);
	ASSERT_EQ(prod_cfm_set_int_val("n", -15), 0);
	EXPECT_EQ(get_value("n"), "-15");
}

TEST_F(CfmStore, GetValueCutsToTheBufferAndLeavesItAloneWhenUnset)
{
	ASSERT_EQ(prod_cfm_set_val("long", "abcdef"), 0);
	// Four bytes hold "abc" and the closing zero. A cut value still counts as found, so the return
	// value does not reveal the loss.
	char small[4];
	EXPECT_NE(GetValue("long", small), 0);
	EXPECT_STREQ(small, "abc");

	char exact[7];
	EXPECT_NE(GetValue("long", exact), 0);
	EXPECT_STREQ(exact, "abcdef");

	char untouched[8] = "keepme";
	EXPECT_EQ(GetValue("missing", untouched), 0);
	EXPECT_STREQ(untouched, "keepme");
}

TEST_F(CfmStore, DefaultConfigurationIsItsOwnCommittedStore)
{
	ASSERT_EQ(cfms_set_default_cfg("wan.mtu", "1500"), 0);
	EXPECT_EQ(get_value("wan.mtu"), "<unset>");
	char buf[16] = "";
	EXPECT_NE(cfms_get_default_cfg("wan.mtu", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "1500");
	// Another process sees this without any commit call, unlike a set in the main store.
	EXPECT_EQ(other_get("wan.mtu", "--default"), "1500");
	EXPECT_EQ(other_get("wan.mtu"), "<unset>");
	EXPECT_TRUE(root.exists("/cfg/default.cfm"));
}

TEST_F(CfmStore, DefaultConfigurationRefusesMissingKeyOrValue)
{
	EXPECT_LT(cfms_set_default_cfg("", "v"), 0);
	EXPECT_LT(cfms_set_default_cfg(nullptr, "v"), 0);
	EXPECT_LT(cfms_set_default_cfg("k", nullptr), 0);
	EXPECT_EQ(cfms_set_default_cfg("k", "line\nbreak"), 0);
	EXPECT_EQ(other_get("k", "--default"), "line\nbreak");
}

TEST_F(CfmStore, FactoryStoreIsSeparateAndDurableAfterCommit)
{
	// The Apmib calls report success as nonzero and failure as 0, the reverse of the prod_cfm
	// calls.
	EXPECT_NE(ApmibSetValue("VL_ATE_SN", "SN0123456789ABCDEF"), 0);
	char buf[32] = "";
	EXPECT_NE(ApmibGetValue("VL_ATE_SN", buf), 0);
	EXPECT_STREQ(buf, "SN0123456789ABCDEF");
	EXPECT_EQ(get_value("VL_ATE_SN"), "<unset>");
	EXPECT_EQ(other_get("VL_ATE_SN", "--factory"), "<unset>");

	EXPECT_NE(ApmibCommitCfm(), 0);
	EXPECT_EQ(other_get("VL_ATE_SN", "--factory"), "SN0123456789ABCDEF");
	EXPECT_TRUE(root.exists("/cfg/factory.cfm"));
	EXPECT_EQ(ApmibSetValue("", "x"), 0);
	EXPECT_EQ(ApmibGetValue("missing", buf), 0);
}

TEST_F(CfmStore, CommitFailsWhenTheStoreCannotBeWritten)
{
	/* /cfg as a file: no folder can hold the store */
	std::string cfg = root.host("/cfg");
	// A plain file in place of the folder makes the write fail even for root, whom permission bits
	// would not stop.
	ASSERT_EQ(testsupport::run_cmd("rm -rf '" + cfg + "' && touch '" + cfg + "'"), 0);
	ASSERT_EQ(prod_cfm_set_val("k", "v"), 0);
	EXPECT_EQ(prod_cfm_commit(), -1);
	// Setting still succeeds because it touches only the pending changes; the commit is where the
	// failure appears, as 0.
	EXPECT_EQ(ApmibSetValue("k", "v"), 1);
	EXPECT_EQ(ApmibCommitCfm(), 0);
}

} // namespace
