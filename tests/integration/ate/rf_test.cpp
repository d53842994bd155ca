#include <unistd.h>

#include <cstring>
#include <thread>

#include "ate_device.h"

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char tool_answer_set_ant[] = "success:cmd=set_ant 1 status=0\nart: CONTROL DONE\n";

class AteRf : public AteDevice {
protected:
	void SetUp() override
	{
		AteDevice::SetUp();
		start_board();
	}
	std::string tool_log() { return root_.read_file("/var/art/commands.log"); }
	double seconds_since(Clock::time_point t)
	{
		return std::chrono::duration<double>(Clock::now() - t).count();
	}
};

TEST_F(AteRf, RelaysTheCommandAndReturnsTheOutput)
{
	start_art();
	start_ate();
	StationReply r = station("qca set_ant 1");
	EXPECT_EQ(r.text, tool_answer_set_ant);
	EXPECT_EQ(r.rc, 0);
	EXPECT_EQ(tool_log(), "set_ant 1\n") << "exactly the 9 characters, no line end";
	/* the prefix test looks at three characters; the command starts where the second word first occurs */
	EXPECT_EQ(station("qcax q").rc, 0);
	EXPECT_EQ(station("qca   ").text, "error:cmd not find");
	EXPECT_EQ(tool_log(), "set_ant 1\nqcax q\n");
}

TEST_F(AteRf, EmptyFlagBecomesZeroAndOpensThePipes)
{
	start_art();
	start_ate();
	EXPECT_NE(ate_output().find("VL_RF_TSFLAG="), std::string::npos);
	EXPECT_NE(ate_output().find("init_platform success!"), std::string::npos);
	EXPECT_NE(station("Velta_mfg htmlVersionInfo").text.find(";RFTestFlag=0;"), std::string::npos);
	EXPECT_EQ(get("VL_RF_TSFLAG", "factory"), "<unset>") << "the change is not committed";
	EXPECT_EQ(station("qca get_power").rc, 0);
}

TEST_F(AteRf, PassedRfStageKeepsTheBridgeClosed)
{
	set("VL_RF_TSFLAG", "1", "factory");
	start_art();
	start_ate();
	EXPECT_NE(ate_output().find("VL_RF_TSFLAG=1, qca wifi is not inited"), std::string::npos);
	EXPECT_EQ(station("qca set_ant 1").text, "error:");
	EXPECT_EQ(station("qca get_power").text, "error:");
	EXPECT_EQ(tool_log(), "");
	EXPECT_NE(ate_output().find("Failed(9) to write art.in error (fd=-1)"), std::string::npos);
}

TEST_F(AteRf, SlowToolStillAnswers)
{
	start_art();
	ctl("art-ctl delay 2000");
	start_ate();
	auto start = Clock::now();
	EXPECT_EQ(station("qca set_ant 1").text.rfind("success:cmd=set_ant 1", 0), 0u);
	EXPECT_GT(seconds_since(start), 1.8);
}

TEST_F(AteRf, SilentToolGivesAnErrorWithinTheLimit)
{
	start_art();
	ctl("art-ctl silent");
	start_ate();
	auto start = Clock::now();
	EXPECT_EQ(station("qca set_ant 1", 30).text, "error:");
	EXPECT_LT(seconds_since(start), 15.0);
	EXPECT_EQ(station("envram").text, "success") << "the agent serves on";
}

TEST_F(AteRf, PressDuringAnRfWaitIsActedOn)
{
	start_art();
	ctl("art-ctl silent");
	start_ate();
	std::thread wait([&] { station("qca set_ant 1", 30); });
	std::this_thread::sleep_for(1s);
	auto pressed = Clock::now();
	ctl("board-ctl press");
	EXPECT_TRUE(ate_->wait_for_output("RESET button is pressed!", 3s));
	EXPECT_LT(seconds_since(pressed), 1.5);
	wait.join();
	EXPECT_EQ(station("Velta_mfg check ResetButton").text, "success");
}

TEST_F(AteRf, MissingToolDoesNotKeepTheAgentFromServing)
{
	/* the pipes exist but no tool reads them: the open gives up, a later "qca" opens them */
	start_art();
	art_.reset();
	auto start = Clock::now();
	start_ate();
	EXPECT_LT(seconds_since(start), 10.0);
	EXPECT_NE(ate_output().find("fifo_init open art.in error"), std::string::npos);
	EXPECT_NE(ate_output().find("init platform error"), std::string::npos);
	EXPECT_EQ(station("envram").text, "success");
	EXPECT_EQ(station("qca set_ant 1").text, "error:");
	start_art();
	EXPECT_EQ(station("qca set_ant 1").text.rfind("success:cmd=set_ant 1", 0), 0u);
}

/*
 * The tool answers after the relay's limit: the late answer is dropped,
 * whether the next command comes before it (and must wait for it) or after.
 */
class AteRfLate : public AteRf, public ::testing::WithParamInterface<bool> {};

TEST_P(AteRfLate, NextCommandsGetTheirOwnAnswers)
{
	bool after_the_late_answer = GetParam();
	/* five times faster: the relay gives up after 2 s and waits for a late answer
	 * until 4 s; the tool answers after 3 s, with room on each side for a loaded machine */
	set("test.clock.scale", "5");
	start_art();
	start_ate();
	ctl("art-ctl delay 3000");
	auto start = Clock::now();
	EXPECT_EQ(station("qca set_ant 1").text, "error:");
	EXPECT_LT(seconds_since(start), 2.8);
	ctl("art-ctl normal");
	if (after_the_late_answer)
		std::this_thread::sleep_for(1500ms);
	EXPECT_EQ(station("qca get_power").text, "success:cmd=get_power status=0\nart: CONTROL DONE\n");
	EXPECT_EQ(station("qca get_temp").text, "success:cmd=get_temp status=0\nart: CONTROL DONE\n");
	EXPECT_EQ(tool_log(), "set_ant 1\nget_power\nget_temp\n");
	EXPECT_EQ(count_in_output("late answer of the RF test tool dropped"), 1u);
}

INSTANTIATE_TEST_SUITE_P(NextCommand, AteRfLate, ::testing::Values(false, true),
			 [](const auto &info) { return info.param ? "AfterTheLateAnswer" : "BeforeTheLateAnswer"; });

TEST_F(AteRf, RestartedToolIsReachedAgain)
{
	start_art();
	start_ate();
	ASSERT_EQ(station("qca set_ant 1").rc, 0);
	/* the tool ends; the next one makes its pipes anew */
	art_.reset();
	EXPECT_EQ(station("qca get_power").text, "error:");
	EXPECT_NE(ate_output().find("the RF test tool closed art.in: opening the pipes again"), std::string::npos);
	unlink(root_.host("/var/art/art.in").c_str());
	unlink(root_.host("/var/art/art.out").c_str());
	start_art();
	EXPECT_EQ(station("qca get_temp").text, "success:cmd=get_temp status=0\nart: CONTROL DONE\n");
	EXPECT_EQ(station("qca get_power").text, "success:cmd=get_power status=0\nart: CONTROL DONE\n");
}

} // namespace
