/*
 * Checks the agent's answers about ports, LEDs, the reset button, the flash mount and a USB stick
 * against simulated hardware. A test first sets settings, files and the board's state, then starts
 * the agent, sends station commands and compares the reply with the LED values, log lines and
 * files that result. Time limits are checked from both sides: a lower bound shows that the agent
 * really waited, an upper one that it did not sit out the full wait.
 */
#include <thread>

#include "ate_device.h"

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class AteHardware : public AteDevice {
protected:
	// Gives the values of LEDs 0, 7, 9 and 4 in that order, each followed by a space, so expected
	// strings end in a space too.
	std::string leds()
	{
		std::string all;
		for (int led : {0, 7, 9, 4})
			all += ctl("board-ctl led " + std::to_string(led)) + " ";
		return all;
	}
	double seconds_since(Clock::time_point t)
	{
		return std::chrono::duration<double>(Clock::now() - t).count();
	}
};

TEST_F(AteHardware, PortReportOfTheExample)
{
	set("sys.ports", "0123");
	// After the port number come role, link, speed code and duplex. Port 0 with 1 3 2 has to read
	// UP_1000M_FULL and port 1 with 1 2 1 UP_100M_HALF; link 2 reads DOWN.
	start_board({"--port", "0", "wan", "1", "3", "2", "--port", "1", "lan", "1", "2", "1",
		     "--port", "2", "lan", "2", "0", "0", "--port", "3", "lan", "2", "0", "0"});
	start_ate();
	EXPECT_EQ(station("Velta_mfg LanWanInfo").text,
		  "success:WanNum=1;LanNum=3;Wan1=UP_1000M_FULL;Wan2=;Wan3=;Wan4=;Lan1=UP_100M_HALF;"
		  "Lan2=DOWN;Lan3=DOWN;Lan4=;Lan5=;Lan6=;Lan7=;Lan8=;END");
}

TEST_F(AteHardware, PortReportSpeedCodesAndOtherPhys)
{
	set("sys.ports", "46x5");
	/* PHY 5 is neither WAN nor LAN; PHY 6 is not known to the driver */
	start_board({"--port", "4", "lan", "1", "4", "2", "--port", "5", "none", "1", "3", "2",
		     "--port", "6", "wan", "1", "1", "0"});
	start_ate();
	// Speed code 4 has no text, so Lan1 keeps an empty speed between its two underscores. The x in
	// sys.ports adds to neither count.
	EXPECT_EQ(station("Velta_mfg lanwaninfo").text,
		  "success:WanNum=1;LanNum=1;Wan1=UP_10M_FULL;Wan2=;Wan3=;Wan4=;Lan1=UP__FULL;"
		  "Lan2=;Lan3=;Lan4=;Lan5=;Lan6=;Lan7=;Lan8=;END");
}

TEST_F(AteHardware, LedTestSwitchesEveryLed)
{
	start_board();
	start_ate();
	EXPECT_EQ(station("ledtest off").text, "success");
	// The board reports 17 for an LED switched off and 16 for one switched on.
	EXPECT_EQ(leds(), "17 17 17 17 ");
	EXPECT_EQ(station("ledtest on").text, "success");
	EXPECT_EQ(leds(), "16 16 16 16 ");
	// The argument is matched with case; a refused one must leave the LEDs as they were.
	EXPECT_EQ(station("ledtest ON").text, "error:");
	EXPECT_EQ(leds(), "16 16 16 16 ");
	EXPECT_NE(ate_output().find("commond should be [ledtest on/off]"), std::string::npos);
}

TEST_F(AteHardware, LedTestWithoutTheDriverIsAnError)
{
	// No board is started here, and the fixture does not start one either.
	start_ate();
	EXPECT_EQ(station("ledtest on").text, "error:");
}

TEST_F(AteHardware, ResetButtonPressedDuringTheCheck)
{
	start_board();
	start_ate();
	auto start = Clock::now();
	StationReply r{};
	// station() blocks until the reply, so it runs in a thread while the test presses the button.
	// Until the join use EXPECT, not ASSERT: returning early would destroy a joinable thread and
	// end the whole test program. r may be read only after the join.
	std::thread check([&] { r = station("Velta_mfg Check ResetButton"); });
	std::this_thread::sleep_for(3s);
	EXPECT_EQ(ctl("board-ctl press").rfind("signal 10 to", 0), 0u);
	check.join();
	double took = seconds_since(start);
	EXPECT_EQ(r.text, "success");
	// The press comes after 3 s. Above 2.5 shows that the check waited for it, below 5 that the
	// press ended the wait before its 8-second limit.
	EXPECT_GT(took, 2.5);
	EXPECT_LT(took, 5.0);
	// The LEDs flash on a press, so their final state is read only after this line is logged.
	ASSERT_TRUE(ate_->wait_for_output("LEAVE <<<", 5s));
	EXPECT_EQ(count_in_output("RESET button is pressed!"), 1u);
	EXPECT_EQ(leds(), "16 16 16 16 ");

	start = Clock::now();
	EXPECT_EQ(station("Velta_mfg CHECK RESETBUTTON").text, "success") << "the flag stays set";
	EXPECT_LT(seconds_since(start), 4.0) << "answered at once, not after the 8-second wait";
	EXPECT_EQ(root_.read_file("/var/systool.log"), "") << "a press never restores";
}

TEST_F(AteHardware, ResetButtonNotPressedIsAnErrorAfterEightSeconds)
{
	start_board();
	start_ate();
	auto start = Clock::now();
	EXPECT_EQ(station("Velta_mfg check ResetButton").text, "error:");
	EXPECT_GT(seconds_since(start), 7.5);
}

TEST_F(AteHardware, PressWhileIdleFlashesAndLeavesEveryLedOn)
{
	start_board();
	start_ate();
	ASSERT_EQ(station("ledtest off").text, "success");
	// The button must be armed with the agent's own pid as the one to signal.
	EXPECT_EQ(ctl("board-ctl dump").find("gpio 32 value=0 start=1 freq=1 signal=10 pid=" +
					     std::to_string(ate_->pid())) != std::string::npos,
		  true);
	ctl("board-ctl press");
	ASSERT_TRUE(ate_->wait_for_output("RESET button is pressed!", 3s));
	ASSERT_TRUE(ate_->wait_for_output("LEAVE <<<", 3s));
	EXPECT_EQ(leds(), "16 16 16 16 ");
	EXPECT_EQ(station("Velta_mfg check ResetButton").text, "success");
	// If the dump lists gpio 32, equal positions mean that its first such line is the one with
	// start=1.
	EXPECT_EQ(ctl("board-ctl dump").find("gpio 32 value=0 start=1"), ctl("board-ctl dump").find("gpio 32"))
		<< "the button is started again";
}

TEST_F(AteHardware, PressAsSoonAsTheButtonIsArmedIsHandled)
{
	/* the stand-in signals while the agent is still arming the button */
	start_board({"--press-at-arm"});
	start_ate();
	ASSERT_TRUE(ate_->wait_for_output("RESET button is pressed!", 3s)) << ate_output();
	// The default action of signal 10 (SIGUSR1) ends a process, so staying alive means that the
	// handler was in place in time.
	EXPECT_TRUE(ate_->running());
	EXPECT_EQ(station("Velta_mfg check ResetButton").text, "success");
}

TEST_F(AteHardware, FlashMountCheck)
{
	start_board();
	start_ate();
	EXPECT_EQ(station("Velta_mfg check NandFlash").text, "error:");
	// The mount appears while the agent runs, so the mount table has to be read at the time of the
	// check.
	root_.write_file("/proc/mounts", "ubi0:cfg /cfg ubifs rw 0 0\n");
	EXPECT_EQ(station("Velta_mfg CHECK nandflash").text, "success");
}

class AteUsb : public AteHardware {
protected:
	// Starts the board but not the agent, so that a test can plug the stick or set the clock scale
	// first.
	void SetUp() override
	{
		AteHardware::SetUp();
		start_board();
	}
	void plug_stick()
	{
		root_.write_file("/sys/bus/usb/devices/2-1/idProduct", "5583\n");
		root_.write_file("/sys/bus/usb/devices/2-1/idVendor", "0781\n");
		root_.write_file("/proc/mounts", "ubi0:cfg /cfg ubifs rw 0 0\n"
						 "/dev/sda1 /mnt/usb1 vfat rw 0 0\n");
		// Starts out empty, so a "0" found later was written by the agent.
		root_.write_file("/proc/sys/vm/drop_caches", "");
	}
};

TEST_F(AteUsb, ReadsTheFileFromTheStick)
{
	plug_stick();
	root_.write_file("/mnt/usb1/speed.bin", std::string(10000000, 'u'));
	root_.write_file("/mnt/usb1/empty.bin", "");
	start_ate();
	EXPECT_EQ(station("Velta_mfg check usb speed.bin").text, "success");
	EXPECT_NE(ate_output().find("pid = 5583: vid = 0781"), std::string::npos);
	EXPECT_NE(ate_output().find("devname=/dev/sda1, mount path=/mnt/usb1"), std::string::npos);
	EXPECT_NE(ate_output().find("usb test result:total=10000000,"), std::string::npos);
	EXPECT_EQ(root_.read_file("/proc/sys/vm/drop_caches"), "0");
	EXPECT_EQ(station("Velta_mfg check USB3.0 empty.bin").text, "success");
	// An empty file passes as well, and its total is reported as 1.
	EXPECT_NE(ate_output().find("usb test result:total=1,"), std::string::npos);
	EXPECT_EQ(station("Velta_mfg CHECK USB3.0 empty.bin").text, "error:") << "this row wants \"check\" exactly";
	// The two successful reads; the refused request must not add a third.
	EXPECT_EQ(count_in_output("usb test result:"), 2u);
	EXPECT_EQ(station("Velta_mfg check USB missing.bin").text, "error:");
}

TEST_F(AteUsb, ReadFailureIsAnErrorWithoutASpeed)
{
	plug_stick();
	/* a directory passes the look for the file, but every read of it fails (EISDIR) */
	root_.write_file("/mnt/usb1/folder.bin/inside", "x");
	start_ate();
	EXPECT_EQ(station("Velta_mfg check USB folder.bin").text, "error:");
	EXPECT_NE(ate_output().find("devname=/dev/sda1, mount path=/mnt/usb1"), std::string::npos);
	EXPECT_NE(ate_output().find("Failed(21) to read "), std::string::npos);
	EXPECT_EQ(ate_output().find("usb test result:"), std::string::npos);
	EXPECT_EQ(root_.read_file("/proc/sys/vm/drop_caches"), "0");
}

TEST_F(AteUsb, NameMustStayInsideTheMountPoint)
{
	plug_stick();
	// This file exists, so an error for a path that leads to it comes from the refused name, not
	// from a missing file. "a/../../secret.bin" starts inside the mount point and still ends up
	// here.
	root_.write_file("/mnt/secret.bin", "outside the stick");
	root_.write_file("/mnt/usb1/in.bin", "x");
	start_ate();
	for (const char *name : {"../secret.bin", "/mnt/secret.bin", "a/../../secret.bin", ".."})
		EXPECT_EQ(station(std::string("Velta_mfg check USB ") + name).text, "error:") << name;
	// A successful check logs devname= for the mount it found; its absence shows that the names
	// were refused before that.
	EXPECT_EQ(ate_output().find("devname="), std::string::npos);
}

TEST_F(AteUsb, WaitForAStickHasATimeLimit)
{
	/* the device clock runs ten times faster: the 30 looks take 3 seconds */
	set("test.clock.scale", "10");
	start_ate();
	auto start = Clock::now();
	EXPECT_EQ(station("Velta_mfg check USB f.bin", 40).text, "error:");
	EXPECT_GT(seconds_since(start), 2.5);
	// The agent must serve on after the wait has run out.
	EXPECT_EQ(station("envram").text, "success");
}

TEST_F(AteUsb, PressDuringTheUsbWaitIsActedOnAtOnce)
{
	set("test.clock.scale", "3");
	start_ate();
	std::thread wait([&] { station("Velta_mfg check USB f.bin", 40); });
	std::this_thread::sleep_for(1s);
	auto pressed = Clock::now();
	ctl("board-ctl press");
	/* the wait for a stick would last 10 s more */
	EXPECT_TRUE(ate_->wait_for_output("RESET button is pressed!", 5s));
	// Well under the remaining wait, so the press was handled during it and not after it.
	EXPECT_LT(seconds_since(pressed), 4.0);
	wait.join();
}

} // namespace
