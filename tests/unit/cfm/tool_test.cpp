/*
 * Runs the cfm command as a child process and checks its exit status and exact output. Most cases
 * are transcripts, ordered steps against one device root, so a step sees the settings that earlier
 * ones left in the store files. Every test creates its DeviceRoot before the first child starts,
 * because the children take their root from it. In the expected values 0 is success, 1 a failed
 * operation such as a get of an absent key, and 2 a usage error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfm_cli.h"
#include "device.h"

using cfmtest::cfm;

namespace {

struct Step {
	std::vector<std::string> args;
	std::string out;
	int rc;
};

// A mismatch is reported with its command and the remaining steps still run, so one early failure
// can cause later ones.
void run_transcript(const std::vector<Step> &steps)
{
	for (const Step &s : steps) {
		std::string cmd;
		for (const auto &a : s.args)
			cmd += a + " ";
		std::string out;
		EXPECT_EQ(cfm(s.args, &out), s.rc) << "cfm " << cmd;
		EXPECT_EQ(out, s.out) << "cfm " << cmd;
	}
}

TEST(CfmTool, SettingsTranscript)
{
	testsupport::DeviceRoot root;
	// The note value shows the escaping: get prints it raw, while list puts a backslash before =
	// and turns the line break into \n, which keeps each setting on one line.
	run_transcript({
		{{"get", "lan.ip"}, "", 1},
		{{"list"}, "", 0},
		{{"set", "lan.ip", "192.168.0.1"}, "", 0},
		{{"get", "lan.ip"}, "192.168.0.1\n", 0},
		{{"set", "note", "a=b\nc\\d"}, "", 0},
		{{"get", "note"}, "a=b\nc\\d\n", 0},
		{{"set", "empty", ""}, "", 0},
		{{"get", "empty"}, "\n", 0},
		{{"list"}, "empty=\nlan.ip=192.168.0.1\nnote=a\\=b\\nc\\\\d\n", 0},
		{{"--no-commit", "set", "lan.ip", "10.0.0.1"}, "", 0},
		{{"get", "lan.ip"}, "192.168.0.1\n", 0},
		{{"unset", "note"}, "", 0},
		{{"unset", "never.set"}, "", 0},
		{{"get", "note"}, "", 1},
		{{"commit"}, "", 0},
		{{"list"}, "empty=\nlan.ip=192.168.0.1\n", 0},
	});
}

TEST(CfmTool, DefaultAndFactoryStoresAreSeparate)
{
	testsupport::DeviceRoot root;
	run_transcript({
		{{"set", "lan.ip", "192.168.0.1"}, "", 0},
		{{"--default", "set", "lan.ip", "192.168.1.1"}, "", 0},
		{{"--factory", "set", "VL_RF_TSFLAG", "1"}, "", 0},
		{{"get", "lan.ip"}, "192.168.0.1\n", 0},
		{{"--default", "get", "lan.ip"}, "192.168.1.1\n", 0},
		{{"--factory", "get", "lan.ip"}, "", 1},
		{{"--factory", "list"}, "VL_RF_TSFLAG=1\n", 0},
		{{"--default", "list"}, "lan.ip=192.168.1.1\n", 0},
	});
	EXPECT_TRUE(root.exists("/cfg/settings.cfm"));
	EXPECT_TRUE(root.exists("/cfg/default.cfm"));
	EXPECT_TRUE(root.exists("/cfg/factory.cfm"));
}

TEST(CfmTool, RootOptionPicksTheDevice)
{
	testsupport::DeviceRoot root;
	testsupport::DeviceRoot other;	/* now FW_ROOT of the children */
	run_transcript({
		{{"--root", root.path(), "set", "k", "first"}, "", 0},
		{{"get", "k"}, "", 1},
		{{"--root", root.path(), "get", "k"}, "first\n", 0},
	});
}

TEST(CfmTool, LostOutputIsAFailure)
{
	testsupport::DeviceRoot root;
	ASSERT_EQ(cfm({"set", "lan.ip", "192.168.0.1"}), 0);
	std::string tool = testsupport::bin_dir() + "/cfm";
	// Writes to /dev/full fail with "no space left", so a printing command must notice that its
	// output was lost.
	EXPECT_EQ(testsupport::run_cmd(tool + " get lan.ip > /dev/full 2>/dev/null"), 1);
	EXPECT_EQ(testsupport::run_cmd(tool + " list > /dev/full 2>/dev/null"), 1);
	// A successful set prints nothing, so the same redirection does it no harm.
	EXPECT_EQ(testsupport::run_cmd(tool + " set k v > /dev/full 2>/dev/null"), 0);
}

TEST(CfmTool, UsageErrors)
{
	testsupport::DeviceRoot root;
	run_transcript({
		{{}, "", 2},
		{{"get"}, "", 2},
		{{"get", "a", "b"}, "", 2},
		{{"set", "k"}, "", 2},
		{{"set", "", "v"}, "", 2},
		{{"unset"}, "", 2},
		{{"list", "x"}, "", 2},
		{{"bogus"}, "", 2},
		{{"--bogus", "list"}, "", 2},
		{{"--root"}, "", 2},
		{{"--factory"}, "", 2},
	});
	// Not even the set with an empty key may leave a store file behind.
	EXPECT_FALSE(root.exists("/cfg/settings.cfm"));
}

} // namespace
