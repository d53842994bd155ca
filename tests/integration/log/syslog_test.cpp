// Where the daemons' lines go: to syslog with --syslog or the setting
// "log.syslog", under the program's name and pid and at the priority of
// each line, through the real syslog(3) client; colour codes only on a
// terminal. The syslog daemon is a datagram socket of the test's, which the
// daemon finds at /dev/log in a mount namespace of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "device.h"

using namespace std::chrono_literals;
using testsupport::DeviceRoot;
using testsupport::Process;

namespace {

struct Message {
	int priority;	// facility and severity, as sent
	std::string ident;
	long pid;
	std::string text;
};

// The syslog daemon's side: a datagram socket, each datagram one message.
class SyslogSocket {
public:
	explicit SyslogSocket(const std::string &path) : path_(path)
	{
		fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
		bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
	}
	~SyslogSocket()
	{
		if (fd_ >= 0)
			close(fd_);
		unlink(path_.c_str());
	}
	bool bound() const { return bound_; }

	// Reads what came until `pred` holds of all messages so far, or the time is up.
	template <typename Pred>
	bool read_until(Pred pred, std::chrono::milliseconds limit)
	{
		auto end = std::chrono::steady_clock::now() + limit;
		while (!pred(messages)) {
			long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
					    .count();
			if (left <= 0)
				return false;
			pollfd p{fd_, POLLIN, 0};
			if (poll(&p, 1, static_cast<int>(left)) <= 0)
				continue;
			char buf[8192];
			ssize_t n = recv(fd_, buf, sizeof(buf), 0);
			if (n > 0)
				messages.push_back(parse(std::string(buf, static_cast<size_t>(n))));
		}
		return true;
	}

	std::vector<Message> messages;

private:
	// "<PRI>" then, from syslog(3), "Mmm dd hh:mm:ss "; then "IDENT[PID]: TEXT".
	static Message parse(const std::string &d)
	{
		static const std::regex layout(R"(^<(\d+)>(?:[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )?([^\[ ]+)\[(\d+)\]: ([\s\S]*)$)");
		std::smatch m;
		if (!std::regex_match(d, m, layout))
			return {-1, "", -1, d};
		return {std::stoi(m[1]), m[2], std::stol(m[3]), m[4]};
	}

	std::string path_;
	int fd_ = -1;
	bool bound_ = false;
};

const Message *find(const std::vector<Message> &all, const std::string &text)
{
	for (const Message &m : all)
		if (m.text.find(text) != std::string::npos)
			return &m;
	return nullptr;
}

class Syslog : public ::testing::Test {
protected:
	DeviceRoot root;
	std::string sock_path = root.host("/log");
	SyslogSocket syslogd{sock_path};

	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "a mount namespace needs root";
		ASSERT_TRUE(syslogd.bound()) << sock_path;
	}

	void set(const std::string &key, const std::string &value)
	{
		ASSERT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/cfm set " + key + " " + value), 0);
	}

	// The program in a mount namespace whose /dev holds the host's plain
	// devices and "log", the test's socket.
	std::unique_ptr<Process> start(const std::vector<std::string> &program)
	{
		const std::string script =
			"set -e; d=$1; shift; mkdir -p \"$d/hostdev\"; mount --rbind /dev \"$d/hostdev\"; "
			"mount -t tmpfs tmpfs /dev; "
			"for n in null zero full random urandom; do touch /dev/$n; mount --bind \"$d/hostdev/$n\" /dev/$n; done; "
			"ln -s /proc/self/fd /dev/fd; ln -s \"$d/log\" /dev/log; umount -l \"$d/hostdev\"; exec \"$@\"";
		std::vector<std::string> argv = {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
						 root.path()};
		argv.insert(argv.end(), program.begin(), program.end());
		return std::make_unique<Process>(argv, root.host("/daemon.log"));
	}
};

const int kDaemon = LOG_DAEMON;

TEST_F(Syslog, AteWithTheFlagSendsEveryLineUnderItsNameAndPidAtItsPriority)
{
	auto ate = start({testsupport::bin_dir() + "/ate", "--syslog"});
	ASSERT_TRUE(syslogd.read_until([](const std::vector<Message> &all) { return find(all, "ATE start loop.") != nullptr; },
				       20s))
		<< ate->output();
	// no RF tool, board or button here: failures of the agent and of its board driver
	struct Case {
		const char *text;
		int severity;
	} cases[] = {
		{"[ATE] 0", LOG_INFO},
		{": ate start", LOG_INFO},
		{": init platform error", LOG_ERR},
		{"[prod] ERROR ", LOG_ERR},
	};
	for (const Case &c : cases) {
		const Message *m = find(syslogd.messages, c.text);
		ASSERT_NE(m, nullptr) << c.text;
		EXPECT_EQ(m->priority, kDaemon | c.severity) << m->text;
		EXPECT_EQ(m->ident, "ate");
		EXPECT_EQ(m->pid, ate->pid());
	}
	for (const Message &m : syslogd.messages)
		EXPECT_EQ(m.text.find('\033'), std::string::npos) << "a colour code in syslog: " << m.text;
	EXPECT_EQ(ate->output().find("ate start"), std::string::npos) << "the lines went to standard output too";
}

TEST_F(Syslog, LychgateWithTheSettingSendsItsLinesAndItsSignalLine)
{
	testsupport::Broker broker{root};
	set("log.syslog", "1");
	set("debug.lychgate", "3");
	auto lychgate = start({testsupport::bin_dir() + "/lychgate"});
	ASSERT_TRUE(syslogd.read_until(
		[](const std::vector<Message> &all) { return find(all, "started, running the bus loop") != nullptr; }, 30s))
		<< lychgate->output();
	const Message *debug = find(syslogd.messages, "started, running the bus loop");
	EXPECT_EQ(debug->priority, kDaemon | LOG_DEBUG);
	EXPECT_EQ(debug->ident, "lychgate");
	EXPECT_EQ(debug->pid, lychgate->pid());
	EXPECT_EQ(debug->text.rfind("[lychgate] DEBUG main:", 0), 0u) << debug->text;

	// The signal handler's line, which may not go through syslog(3), comes all the same.
	lychgate->signal(SIGTERM);
	ASSERT_TRUE(syslogd.read_until(
		[](const std::vector<Message> &all) { return find(all, "KILLed (signo=15), exiting ...") != nullptr; }, 10s))
		<< lychgate->output();
	const Message *killed = find(syslogd.messages, "KILLed (signo=15), exiting ...");
	EXPECT_EQ(killed->priority, kDaemon | LOG_ERR);
	EXPECT_EQ(killed->ident, "lychgate");
	EXPECT_EQ(killed->pid, lychgate->pid());
	EXPECT_EQ(killed->text.rfind("[lychgate] ERROR signal_handler:", 0), 0u) << killed->text;
	int status = lychgate->wait(10s);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
	EXPECT_EQ(lychgate->output().find("[lychgate] "), std::string::npos) << lychgate->output();
}

// Without syslog: colour codes on a terminal only; in a file a failure says so in words.
TEST_F(Syslog, ColourCodesOnlyOnATerminal)
{
	{
		Process ate({testsupport::bin_dir() + "/ate"}, root.host("/file.log"));
		ASSERT_TRUE(ate.wait_for_output("ATE start loop.", 20s)) << ate.output();
		EXPECT_EQ(ate.output().find('\033'), std::string::npos) << ate.output();
		EXPECT_NE(ate.output().find("[ATE] ERROR "), std::string::npos) << ate.output();
		EXPECT_NE(ate.output().find("[ATE] 0"), std::string::npos) << ate.output();
	}
	// script(1) gives the agent a terminal; it ends it after 2 seconds
	Process tty({"script", "-qec", "timeout 2 " + testsupport::bin_dir() + "/ate", "/dev/null"}, root.host("/tty.log"));
	ASSERT_NE(tty.wait(15s), -1) << tty.output();
	EXPECT_NE(tty.output().find("\033[1;40;36m[ATE] 0"), std::string::npos) << tty.output();
	EXPECT_NE(tty.output().find("\033[1;40;31m[ATE] 0"), std::string::npos) << tty.output();
	EXPECT_EQ(tty.output().find("[ATE] ERROR "), std::string::npos) << tty.output();
}

} // namespace
