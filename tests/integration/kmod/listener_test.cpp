// The "kmsg" listener as a process with the real broker and the stand-in:
// age-outs reach the bus, bad events do not, reloads and absences are survived.
#include <gtest/gtest.h>

#include <string>

#include "lychgate/portal/portal.h"
#include "standin.h"

using namespace std::chrono_literals;
using kmodtest::set_setting;
using testsupport::Process;

namespace {

class ListenerTest : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	testsupport::Broker broker{root};
	kmodtest::StandIn module{root};
	// Declared last and so destroyed first, while the module, the broker and the device root still
	// exist.
	std::unique_ptr<Process> kmsg;

	void SetUp() override
	{
		set_setting("debug.portal", "4");
	}

	void start_listener()
	{
		kmsg = std::make_unique<Process>(std::vector<std::string>{testsupport::bin_dir() + "/kmsg_harness"},
						 root.host("/var/kmsg.log"));
		// This line appears with the module absent too, as the last test relies on, so it proves a
		// running listener and not an open channel; wait_receiver proves the latter.
		ASSERT_TRUE(kmsg->wait_for_output("wait kernel_sock = ", 10s)) << kmsg->output();
	}

	/* Waits until the stand-in has a receiver for its events. */
	void wait_receiver()
	{
		// The Hello event carries no Ip, so the probes add no "heard" line to those a test counts.
		ASSERT_TRUE(testsupport::eventually([&] {
			std::string out;
			return module.ctl("event '{\"Hello\":1}'", &out) == 0 && out == "1\n";
		})) << kmsg->output();
	}

	void publish(const std::string &topic, const std::string &payload)
	{
		// With QoS 1 the command ends after the broker has acknowledged the message, which does
		// not yet mean that the harness has handled it. The payload stands in single quotes for
		// the shell and must contain none.
		ASSERT_EQ(testsupport::run_cmd("mosquitto_pub -q 1 -t " + topic + " -m '" + payload + "'"), 0);
	}

	size_t count(const std::string &what) const
	{
		// Works on one snapshot, so output written meanwhile cannot disturb the count.
		std::string out = kmsg->output();
		size_t n = 0;
		for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
			n++;
		return n;
	}
};

TEST_F(ListenerTest, AgedOutClientIsPublishedWithItsAddress)
{
	module.start();
	start_listener();
	wait_receiver();
	kernel_add_portal_user("10.0.0.5", nullptr, 60);
	kernel_add_portal_user("10.0.0.6", nullptr, 0);	/* no online time: stays */
	set_setting("test.clock.offset", "61");
	EXPECT_TRUE(kmsg->wait_for_output("heard portal.user.kick.ip len=9 [10.0.0.5]\n", 10s)) << kmsg->output();
	EXPECT_EQ(count("heard portal.user.kick.ip"), 1u) << kmsg->output();
	EXPECT_NE(module.state().find("10.0.0.6"), std::string::npos);
	std::string names;
	testsupport::run_cmd("cat /proc/" + std::to_string(kmsg->pid()) + "/task/*/comm", &names);
	EXPECT_NE(names.find("kmsg\n"), std::string::npos) << names;
}

TEST_F(ListenerTest, EventsWithoutAUsableIpPublishNothing)
{
	module.start();
	start_listener();
	wait_receiver();
	// The first five events yield nothing to publish. The last has a non-empty string as Ip, which
	// goes out though it is no address, and its % signs must arrive as plain text. Being last, it
	// also marks the point where the others have been dealt with: a count of 1 then means they
	// published nothing.
	for (const char *event : {"not json", "{\"Mac\":\"AA:BB:CC:DD:EE:01\"}", "{\"Ip\":\"\"}", "{\"Ip\":5}",
				  "{\"Ip\":null}", "{\"Ip\":\"10.%s%n.0.1\"}"})
		ASSERT_EQ(module.ctl(std::string("event '") + event + "'"), 0) << event;
	ASSERT_TRUE(kmsg->wait_for_output("heard portal.user.kick.ip", 15s)) << kmsg->output();
	EXPECT_EQ(count("heard portal.user.kick.ip"), 1u) << kmsg->output();
	EXPECT_EQ(count("heard portal.user.kick.ip len=12 [10.%s%n.0.1]\n"), 1u) << kmsg->output();
}

TEST_F(ListenerTest, ReceivedEventIsTracedWhenTheJsonLevelIsAboveTwo)
{
	set_setting("debug.json", "3");
	module.start();
	start_listener();
	wait_receiver();
	ASSERT_EQ(module.ctl("event '{\"Ip\":\"10.0.0.4\"}'"), 0);
	ASSERT_TRUE(kmsg->wait_for_output("heard portal.user.kick.ip len=9 [10.0.0.4]\n", 10s)) << kmsg->output();
	char head[64];
	snprintf(head, sizeof(head), " %-20.20s: [kmsg_harness] >>>> [json] ", "kernel_wait_portal_msg");
	EXPECT_NE(kmsg->output().find(std::string(head) + "{\n\t\"Ip\":\t\"10.0.0.4\"\n} <<<<\n"),
		  std::string::npos)
		<< kmsg->output();
}

TEST_F(ListenerTest, OverlongIpIsCutToTheBuffer)
{
	module.start();
	start_listener();
	wait_receiver();
	std::string ip(2000, '7');
	ASSERT_EQ(module.ctl("event '{\"Ip\":\"" + ip + "\"}'"), 0);
	// Of the 2000 digits 1023 remain, which with the terminating zero make the reported 1024.
	EXPECT_TRUE(kmsg->wait_for_output("heard portal.user.kick.ip len=1024 [" + ip.substr(0, 1023) + "]\n", 10s))
		<< kmsg->output();
}

TEST_F(ListenerTest, ResetFlagAndReloadReopenAndTheNextAgeOutIsHeard)
{
	module.start();
	start_listener();
	wait_receiver();
	publish("test.kmsg.reset", "1");
	ASSERT_TRUE(kmsg->wait_for_output("flag = 1\n", 10s)) << kmsg->output();
	ASSERT_EQ(module.ctl("reload"), 0);

	ASSERT_TRUE(kmsg->wait_for_output("deinit kernel_sock", 10s)) << kmsg->output();
	wait_receiver();
	publish("test.kmsg.flag", "");
	EXPECT_TRUE(kmsg->wait_for_output("reset flag is 0\n", 10s)) << kmsg->output();

	kernel_add_portal_user("10.0.0.8", nullptr, 300);
	ASSERT_EQ(module.ctl("age 10.0.0.8"), 0);
	EXPECT_TRUE(kmsg->wait_for_output("heard portal.user.kick.ip len=9 [10.0.0.8]\n", 10s)) << kmsg->output();
}

TEST_F(ListenerTest, TimeoutAloneKeepsTheChannelAndTheResetFlagReopensItAfterTheNext)
{
	const std::string timeout = "[portal] INFO kernel_wait_portal_msg";
	module.start();
	start_listener();
	wait_receiver();
	ASSERT_TRUE(kmsg->wait_for_output(timeout, 15s)) << kmsg->output();
	// Sent after the first timeout has been seen, so the flag is set while the listener waits in a
	// later receive.
	publish("test.kmsg.reset", "1");
	// Leaves room for another full timeout, as the flag does not cut the running wait short.
	ASSERT_TRUE(kmsg->wait_for_output("deinit kernel_sock", 20s)) << kmsg->output();
	/* the first timeout reopened nothing; the one after the flag did */
	std::string out = kmsg->output();
	// Only the text up to the first reopening counts: one timeout from before the flag and one
	// after it make the two expected.
	std::string before_reopen = out.substr(0, out.find("deinit kernel_sock"));
	size_t timeouts = 0;
	for (size_t at = before_reopen.find(timeout); at != std::string::npos; at = before_reopen.find(timeout, at + 1))
		timeouts++;
	EXPECT_EQ(timeouts, 2u) << out;
	EXPECT_NE(out.find(": km_portal_user_rcv_msg timeout (EAGAIN)\n"), std::string::npos) << out;

	wait_receiver();
	kernel_add_portal_user_temp("10.0.0.9");
	ASSERT_EQ(module.ctl("age 10.0.0.9"), 0);
	EXPECT_TRUE(kmsg->wait_for_output("heard portal.user.kick.ip len=9 [10.0.0.9]\n", 10s)) << kmsg->output();
}

TEST_F(ListenerTest, AbsentModuleIsRetriedAboutOnceASecondUntilItComes)
{
	start_listener();
	const std::string failed = "Failed(2) to km_portal_user_rcv_msg_init, No such file or directory.";
	ASSERT_TRUE(testsupport::eventually([&] { return count(failed) >= 3; }, 10s)) << kmsg->output();
	EXPECT_LT(count(failed), 10u) << "retries without the 1-second pause";
	EXPECT_EQ(count("ERROR kernel_init_portal_sock"), 0u) << "an absent module is a state, not a failure";
	EXPECT_TRUE(kmsg->running());

	module.start();
	wait_receiver();
	kernel_add_portal_user("10.0.0.5", nullptr, 300);
	ASSERT_EQ(module.ctl("age 10.0.0.5"), 0);
	EXPECT_TRUE(kmsg->wait_for_output("heard portal.user.kick.ip len=9 [10.0.0.5]\n", 10s)) << kmsg->output();
}

} // namespace
