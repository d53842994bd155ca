/*
 * Drives the agent as a station would and inspects what it left behind. Settings go in and out
 * through the cfm tool, the simulators and the agent run as child processes, and requests reach
 * the agent through ate-station or a bare UDP socket. A start method returns once the process has
 * printed its ready line, so a test can send at once. An ASSERT in a helper ends that helper
 * alone, not the test that called it.
 */
#include "ate_device.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

std::string shell_quote(const std::string &s)
{
	// A quote inside closes the string, adds an escaped quote and opens it again: a'b becomes
	// 'a'\''b'.
	std::string q = "'";
	for (char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

void AteDevice::SetUp()
{
	set("lan.ip", "127.0.0.1");
}

static std::string store_flag(const std::string &store)
{
	return store.empty() ? "" : " --" + store;
}

void AteDevice::set(const std::string &key, const std::string &value, const std::string &store)
{
	ASSERT_EQ(run_cmd(bin_dir() + "/cfm" + store_flag(store) + " set " + shell_quote(key) + " " +
			  shell_quote(value)),
		  0);
}

std::string AteDevice::get(const std::string &key, const std::string &store)
{
	std::string out;
	// A failing command gives "<unset>", while a setting that holds an empty value gives "", so
	// tests can tell the two apart.
	if (run_cmd(bin_dir() + "/cfm" + store_flag(store) + " get " + shell_quote(key) + " 2>/dev/null",
		    &out) != 0)
		return "<unset>";
	if (!out.empty() && out.back() == '\n')
		out.pop_back();
	return out;
}

void AteDevice::start_board(const std::vector<std::string> &args)
{
	std::vector<std::string> argv{bin_dir() + "/board-sim"};
	argv.insert(argv.end(), args.begin(), args.end());
	board_ = std::make_unique<Process>(argv, root_.host("/var/board.log"));
	ASSERT_TRUE(board_->wait_for_output("listening", 10s));
}

void AteDevice::start_art()
{
	/* a restarted tool must say "pipes ready" again, not be taken at its last word */
	unlink(root_.host("/var/art.log").c_str());
	// The new process is built before the assignment destroys an old one, so a restart needs
	// art_.reset() first.
	art_ = std::make_unique<Process>(std::vector<std::string>{bin_dir() + "/art-sim"},
					 root_.host("/var/art.log"));
	ASSERT_TRUE(art_->wait_for_output("pipes ready", 10s));
}

void AteDevice::start_ate(const std::map<std::string, std::string> &env)
{
	ate_ = std::make_unique<Process>(std::vector<std::string>{bin_dir() + "/ate"},
					 root_.host("/var/ate.log"), env);
	ASSERT_TRUE(ate_->wait_for_output("ATE start loop.", 20s)) << ate_->output();
}

StationReply AteDevice::station(const std::string &command, int timeout_s)
{
	std::string out;
	int rc = run_cmd(bin_dir() + "/ate-station -t " + std::to_string(timeout_s) + " 127.0.0.1 " +
				 shell_quote(command),
			 &out);
	// Just one line end goes, as a reply can end in a newline of its own, like the RF tool's
	// answers.
	if (!out.empty() && out.back() == '\n')
		out.pop_back();
	return {rc, out};
}

bool AteDevice::raw(const std::string &bytes, std::string *reply, int timeout_ms)
{
	// With a fresh socket per call, a late reply to an earlier request cannot be taken for this
	// one's.
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(7329);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
	pollfd p{s, POLLIN, 0};
	bool got = poll(&p, 1, timeout_ms) == 1;
	if (got) {
		char buf[4096];
		ssize_t n = recv(s, buf, sizeof(buf), 0);
		// An empty datagram (n is 0) still counts as a reply; on a timeout or error *reply stays
		// as it was.
		got = n >= 0;
		if (got)
			reply->assign(buf, n);
	}
	close(s);
	return got;
}

std::string AteDevice::ctl(const std::string &tool_and_args)
{
	std::string out;
	run_cmd(bin_dir() + "/" + tool_and_args, &out);
	if (!out.empty() && out.back() == '\n')
		out.pop_back();
	return out;
}

size_t AteDevice::count_in_output(const std::string &text) const
{
	std::string out = ate_output();
	size_t n = 0;
	for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1))
		n++;
	return n;
}
