// The control side of the kernel portal channel: one socket for every request,
// answers matched to their own request, and a module that goes and comes back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "km_portal.h"
#include "standin.h"

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

size_t open_fds()
{
	size_t n = 0;
	DIR *d = opendir("/proc/self/fd");
	while (d && readdir(d))
		n++;
	if (d)
		closedir(d);
	return n;
}

/* The status of one request and the errno it left. */
using Outcome = std::pair<int, int>;

// errno is reported for a failure alone, since a successful call may leave anything in it; success
// therefore compares equal to {0, 0}.
Outcome enable()
{
	errno = 0;
	int rc = km_portal_enable();
	return {rc, rc ? errno : 0};
}

class ControlTest : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	kmodtest::StandIn module{root};
	// Shares the device root, and so the control path, with module but writes a log of its own.
	kmodtest::StandIn successor{root, "/var/portald.next.log"};
};

TEST_F(ControlTest, EveryRequestGoesThroughOneSocket)
{
	module.start();
	// Taken after the start, so descriptors that start leaves open are already in the figure.
	size_t before = open_fds();
	ASSERT_EQ(enable(), Outcome(0, 0));
	size_t open = open_fds();
	EXPECT_EQ(open, before + 1);	/* kept for the next */
	for (int i = 0; i < 200; i++)
		ASSERT_EQ(enable(), Outcome(0, 0)) << i;
	EXPECT_EQ(open_fds(), open);
	// The first request plus the 200 of the loop.
	EXPECT_EQ(module.messages().size(), 201u);
}

TEST_F(ControlTest, RestartedModuleIsReachedAtTheNextRequest)
{
	module.start();
	ASSERT_EQ(enable(), Outcome(0, 0));
	size_t open = open_fds();
	module.stop();
	successor.start();
	// The first request after the restart must succeed, with no failure shown to the caller, and
	// the equal count below shows that no old socket is left open beside a new one.
	EXPECT_EQ(enable(), Outcome(0, 0));
	EXPECT_EQ(open_fds(), open);
}

TEST_F(ControlTest, ModuleThatIsGoneFailsUntilItIsBack)
{
	module.start();
	ASSERT_EQ(enable(), Outcome(0, 0));
	size_t open = open_fds();
	module.stop();
	// Nothing listens at the path now, so the request must fail with a reason in errno.
	Outcome gone = enable();
	EXPECT_NE(gone.first, 0);
	EXPECT_NE(gone.second, 0);
	successor.start();
	EXPECT_EQ(enable(), Outcome(0, 0));
	EXPECT_EQ(open_fds(), open);
}

TEST_F(ControlTest, MessagesLogKeepsTheLatestRequestsAndCountsTheRest)
{
	module.start();
	json_ptr times(cJSON_CreateObject(), cJSON_Delete);
	// The number belongs to times; changing it in place lets one object serve all the requests.
	cJSON *expire = cJSON_AddNumberToObject(times.get(), "ExpireTime", 0);
	for (int i = 0; i < 4100; i++) {
		cJSON_SetNumberValue(expire, i);
		ASSERT_EQ(km_portal_set_expire_time(times.get()), 0) << i;
	}
	std::vector<std::string> lines = module.messages();
	// Of 4100 requests the latest 4096 are kept, and one line in front counts the rest: values 0
	// to 3 are dropped, so the first kept is 4 and the last 4099.
	ASSERT_EQ(lines.size(), 4097u);
	EXPECT_EQ(lines[0], "-- 4 earlier not kept");
	EXPECT_EQ(lines[1], R"(set_expire_time {"ExpireTime":4})");
	EXPECT_EQ(lines.back(), R"(set_expire_time {"ExpireTime":4099})");
}

/* A module of the test's own at the control path, answering as the test says. */
class ScriptedModule {
public:
	// Text and sender stay together, so a test can still answer an old request after a newer one
	// has arrived.
	struct Request {
		std::string text;
		sockaddr_un from;
		socklen_t from_len;
	};

	explicit ScriptedModule(const testsupport::DeviceRoot &root)
	{
		fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_un addr = {};
		addr.sun_family = AF_UNIX;
		snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", root.host("/var/run/portal.ctl").c_str());
		// The result is not needed: the directory may exist already, and if it is missing the bind
		// below reports it.
		mkdir(root.host("/var/run").c_str(), 0755);
		EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0) << strerror(errno);
		// Longer than the 2 seconds a request waits, yet finite, so a request that does not come
		// fails the test instead of hanging it.
		timeval tv = {10, 0};
		setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	}
	~ScriptedModule() { close(fd_); }

	Request receive()
	{
		char buf[4096];
		Request r = {};
		// Goes in as the room available and comes back as the sender's real address length, which
		// answer passes on.
		r.from_len = sizeof(r.from);
		ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&r.from), &r.from_len);
		EXPECT_GT(n, 0) << strerror(errno);
		// A failed read gives n = -1, which must not become a huge length; the text is then empty.
		r.text.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
		return r;
	}

	/* From the module's own address, or from `via` when given. */
	void answer(const Request &to, const std::string &text, int via = -1)
	{
		sendto(via < 0 ? fd_ : via, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&to.from),
		       to.from_len);
	}

private:
	int fd_ = -1;
};

TEST_F(ControlTest, LateAnswerIsNeverTakenForTheNextRequests)
{
	ScriptedModule fake(root);
	auto first = std::async(std::launch::async, enable);
	ScriptedModule::Request r1 = fake.receive();
	EXPECT_EQ(r1.text, "enable\n");
	EXPECT_EQ(first.get(), Outcome(-1, ETIMEDOUT));	/* after the 2-second limit */

	auto second = std::async(std::launch::async, enable);
	// The second request is received before the first is answered, so both answers are sent while
	// it waits. The late "0" goes first: a client that took answers by arrival would report
	// success instead of EPERM.
	ScriptedModule::Request r2 = fake.receive();
	fake.answer(r1, "0");	/* the first one's, late */
	fake.answer(r2, "-1 refused");
	EXPECT_EQ(second.get(), Outcome(-1, EPERM));
}

TEST_F(ControlTest, AnswerFromAnyoneButTheModuleIsIgnored)
{
	ScriptedModule fake(root);
	int stranger = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	auto refused = std::async(std::launch::async, enable);
	ScriptedModule::Request r = fake.receive();
	// The stranger's success is sent ahead of the module's refusal, so accepting it would show as
	// {0, 0}.
	fake.answer(r, "0", stranger);
	fake.answer(r, "-1 refused");
	EXPECT_EQ(refused.get(), Outcome(-1, EPERM));
	close(stranger);

	/* and the channel goes on with the module */
	auto taken = std::async(std::launch::async, enable);
	fake.answer(fake.receive(), "0");
	EXPECT_EQ(taken.get(), Outcome(0, 0));
}

} // namespace
