// The receive side of the kernel portal channel: what the listener relies on.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "km_portal.h"
#include "standin.h"

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

class ChannelTest : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	// StandIn keeps a reference to root, so root must be declared before it and be destroyed after
	// it.
	kmodtest::StandIn module{root};
	int sock = -1;
	json_ptr msg{cJSON_CreateObject(), cJSON_Delete};

	void SetUp() override { module.start(); }
	void TearDown() override { km_netlink_user_socket_deinit(sock); }

	// Returns void because the ASSERT macros need that.
	void open_with_timeout(long ms)
	{
		sock = km_portal_user_rcv_msg_init();
		ASSERT_GE(sock, 0) << strerror(errno);
		// tv_usec has to stay below a million, hence the split: 500 ms gives 0 s and 500000 us,
		// 2000 ms gives 2 s and 0 us.
		timeval tv = {ms / 1000, (ms % 1000) * 1000};
		ASSERT_EQ(setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)), 0);
		/* the stand-in takes the connection in its loop; wait until an event reaches us */
		ASSERT_TRUE(testsupport::eventually([&] {
			std::string out;
			return module.ctl("event '{\"Hello\":1}'", &out) == 0 && out == "1\n";
		}));
		// The Hello event that ended the wait is still queued on the socket; left there, it would
		// be the answer to the test's first receive().
		ASSERT_EQ(km_portal_user_rcv_msg(sock, msg.get()), 0);
		// Received members are added to the object, so a fresh one keeps Hello out of what the
		// test compares.
		msg.reset(cJSON_CreateObject());
	}

	int receive()
	{
		// Cleared so that a value checked afterwards comes from this call and not from an earlier
		// one.
		errno = 0;
		return km_portal_user_rcv_msg(sock, msg.get());
	}
};

TEST_F(ChannelTest, EventMembersAreAddedToTheGivenObject)
{
	open_with_timeout(500);
	ASSERT_EQ(module.ctl("event '{\"Ip\":\"10.0.0.5\",\"Why\":\"aged\"}'"), 0);
	ASSERT_EQ(receive(), 0) << strerror(errno);
	char *text = cJSON_PrintUnformatted(msg.get());
	EXPECT_STREQ(text, R"({"Ip":"10.0.0.5","Why":"aged"})");
	cJSON_free(text);
}

TEST_F(ChannelTest, TimeoutReportsEagain)
{
	open_with_timeout(200);
	EXPECT_NE(receive(), 0);
	EXPECT_EQ(errno, EAGAIN);
}

TEST_F(ChannelTest, NoDescriptorReportsEbadf)
{
	// sock is still -1 here, since this test does not call open_with_timeout.
	EXPECT_NE(receive(), 0);
	EXPECT_EQ(errno, EBADF);
}

TEST_F(ChannelTest, UnloadMakesTheDescriptorInvalid)
{
	open_with_timeout(2000);
	// The reload ends the channel well inside the 2-second limit, so the error is EBADF and not
	// the EAGAIN of a timeout. The second call checks that the state lasts and is not reported
	// just once.
	ASSERT_EQ(module.ctl("reload"), 0);
	EXPECT_NE(receive(), 0);
	EXPECT_EQ(errno, EBADF);
	EXPECT_NE(receive(), 0);
	EXPECT_EQ(errno, EBADF);
}

TEST_F(ChannelTest, EventThatIsNoJsonObjectIsRefused)
{
	open_with_timeout(500);
	// No JSON, then an array, then a plain string: the last two parse but are no objects. The
	// single quotes are for the shell, as ctl builds a command line.
	for (const char *bad : {"'not json'", "'[\"10.0.0.5\"]'", "'\"10.0.0.5\"'"}) {
		ASSERT_EQ(module.ctl(std::string("event ") + bad), 0);
		EXPECT_NE(receive(), 0) << bad;
		EXPECT_EQ(errno, EBADMSG) << bad;
		EXPECT_EQ(msg->child, nullptr) << bad;
	}
}

TEST_F(ChannelTest, OpeningFailsWhileTheModuleIsOut)
{
	ASSERT_EQ(module.ctl("unload"), 0);
	errno = 0;
	EXPECT_LT(km_portal_user_rcv_msg_init(), 0);
	EXPECT_NE(errno, 0);
	ASSERT_EQ(module.ctl("load"), 0);
	// Kept in the member so that TearDown releases it.
	sock = km_portal_user_rcv_msg_init();
	EXPECT_GE(sock, 0);
}

TEST_F(ChannelTest, StandInRefusesAFramelessRequestAndKeepsItsState)
{
	json_ptr add(cJSON_Parse(R"({"Type":["Ip"],"Ip":["10.0.0.1"]})"), cJSON_Delete);
	ASSERT_EQ(km_portal_add_white_list(add.get()), 0);
	// The white list gets an entry first, so a request wrongly carried out as a clear would change
	// the state text.
	std::string before = module.state();

	int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
	timeval tv = {5, 0};
	ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)), 0);
	sa_family_t family = AF_UNIX;
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&family), sizeof(family)), 0);
	sockaddr_un to = {};
	to.sun_family = AF_UNIX;
	snprintf(to.sun_path, sizeof(to.sun_path), "%s", root.host("/var/run/portal.ctl").c_str());
	// No newline parts the operation from its JSON, unlike a proper request such as "enable\n".
	const char garbage[] = "clear_white_list{\"Type\":[\"Ip\"],\"Ip\":[]}";
	ASSERT_GT(sendto(fd, garbage, sizeof(garbage) - 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)), 0);
	char reply[128] = {0};
	ASSERT_GT(recv(fd, reply, sizeof(reply) - 1, 0), 0);
	close(fd);
	EXPECT_STREQ(reply, "-1 no operation line");
	EXPECT_EQ(module.state(), before);
}

/*
 * The module load and unload commands of the daemon (bin/modtools, first in
 * PATH): a load needs the module file, and the stand-in names the file.
 */
TEST_F(ChannelTest, ModuleCommandsUnloadAndLoadTheStandInFromItsFile)
{
	ASSERT_EQ(testsupport::run_cmd("rmmod portal"), 0);
	EXPECT_NE(testsupport::run_cmd("rmmod portal 2>/dev/null"), 0);
	EXPECT_NE(km_portal_enable(), 0);
	std::string missing = root.host("/tmp/portal.ko"), firmware = root.host("/lib/modules/portal.ko");
	EXPECT_NE(testsupport::run_cmd("insmod " + missing + " 2>/dev/null"), 0);
	// The first insmod fails for lack of the file, so the shell goes on to the second, whose
	// status is the one checked.
	ASSERT_EQ(testsupport::run_cmd("insmod " + missing + " 2> /dev/null || insmod " + firmware), 0);
	EXPECT_EQ(km_portal_enable(), 0);
	std::vector<std::string> got = module.messages();
	// The second rmmod and the failed insmods leave no line; the enable sent while the module was
	// out is logged as refused.
	EXPECT_EQ(got, (std::vector<std::string>{"-- unload", "enable -> refused: module not loaded",
						 "-- load " + firmware, "enable"}));
	json_ptr state(cJSON_Parse(module.state().c_str()), cJSON_Delete);
	const cJSON *file = cJSON_GetObjectItemCaseSensitive(state.get(), "ModuleFile");
	ASSERT_TRUE(cJSON_IsString(file));
	EXPECT_EQ(std::string(file->valuestring), firmware);
}

} // namespace
