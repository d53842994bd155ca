// scripts/run: the device it brings up with its guest and internet, and
// stopped the way a shell or a service manager stops it: a signal to the
// script alone ends every process it started and removes every namespace
// and nftables table it made.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device.h"
#include "guest.h"

using namespace std::chrono_literals;
using testsupport::DeviceRoot;
using testsupport::Process;

namespace {

struct Started {
	pid_t pid;
	std::string start_time;	// tells the process apart from a later one with its pid
	std::string name;
};

// Parent, state and start time of a process from /proc; false when it is gone.
// Any process on the machine may end between the open and the read (ESRCH),
// so the file is read with one plain read, never through a stream that throws.
bool read_stat(pid_t pid, pid_t *ppid, char *state, std::string *start_time, std::string *name)
{
	int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char buf[4096];
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return false;
	std::string text(buf, static_cast<size_t>(n));
	// The name is in parentheses and may hold any byte, ')' too.
	size_t name_at = text.find('('), name_end = text.rfind(')');
	if (name_at == std::string::npos || name_end == std::string::npos || name_end + 2 > text.size())
		return false;
	*name = text.substr(name_at + 1, name_end - name_at - 1);
	std::istringstream rest(text.substr(name_end + 2));
	std::vector<std::string> f;	// from field 3, the state, on
	for (std::string w; rest >> w;)
		f.push_back(w);
	if (f.size() < 20)
		return false;
	*state = f[0][0];
	*ppid = static_cast<pid_t>(std::stol(f[1]));
	*start_time = f[19];
	return true;
}

// Every process below `top`, at this moment.
std::vector<Started> descendants(pid_t top)
{
	std::map<pid_t, std::vector<Started>> children;
	std::unique_ptr<DIR, int (*)(DIR *)> d(opendir("/proc"), closedir);
	for (dirent *e; d && (e = readdir(d.get()));) {
		pid_t pid = static_cast<pid_t>(atoi(e->d_name));
		pid_t ppid;
		char state;
		Started s{pid, "", ""};
		if (pid > 0 && read_stat(pid, &ppid, &state, &s.start_time, &s.name))
			children[ppid].push_back(s);
	}
	std::vector<Started> all, todo = children[top];
	while (!todo.empty()) {
		Started s = todo.back();
		todo.pop_back();
		all.push_back(s);
		for (const Started &c : children[s.pid])
			todo.push_back(c);
	}
	return all;
}

bool still_runs(const Started &s)
{
	pid_t ppid;
	char state;
	std::string start_time, name;
	return read_stat(s.pid, &ppid, &state, &start_time, &name) && start_time == s.start_time &&
	       state != 'Z';
}

bool netns_exists(const std::string &ns) { return access(("/run/netns/" + ns).c_str(), F_OK) == 0; }

class RunDevice : public ::testing::Test {
protected:
	DeviceRoot dir;
	const std::string ns = "spine" + std::to_string(getpid());
	const std::string guest = ns + "g", internet = ns + "i";
	std::vector<Started> started;

	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "scripts/run needs root";
	}

	void TearDown() override
	{
		for (const Started &s : started)
			if (still_runs(s))
				kill(s.pid, SIGKILL);
		// A test that failed before it listed them: the script is gone, its children are not.
		for (const std::string &n : {ns, guest, internet})
			testsupport::run_cmd("ip netns pids " + n + " 2>/dev/null | xargs -r kill -9; ip netns del " + n +
					     " 2>/dev/null");
		testsupport::run_cmd("rm -rf /etc/netns/" + guest);
	}

	std::unique_ptr<Process> start()
	{
		// The layout empties the device root, so the script's log lies beside it.
		return std::make_unique<Process>(
			std::vector<std::string>{testsupport::source_dir() + "/scripts/run", "--netns", ns, "--guest",
						 guest, "--internet", internet, "--root", dir.host("/device"),
						 testsupport::bin_dir() + "/.."},
			dir.host("/run.log"));
	}

	// Runs a command line in namespace `where`; its standard output.
	static std::string in(const std::string &where, const std::string &cmdline)
	{
		std::string out;
		testsupport::run_cmd("ip netns exec " + where + " sh -c " + testsupport::shell_quote(cmdline) +
					     " 2>/dev/null",
				     &out);
		return out;
	}
};

class RunScript : public RunDevice, public ::testing::WithParamInterface<int> {};

TEST_P(RunScript, SignalToTheScriptAloneStopsEverythingAndRemovesTheNamespace)
{
	const int signo = GetParam();
	// bash cannot trap a signal that was ignored when it started.
	signal(signo, SIG_DFL);
	auto run = start();
	ASSERT_TRUE(run->wait_for_output("started, running the bus loop", 30s)) << run->output();
	ASSERT_TRUE(run->wait_for_output("ATE start loop", 10s)) << run->output();
	// The echo subscribes in its own time, unseen by the daemons' start lines.
	// A retained message reaches it whenever that is; once it shows, the echo
	// hears whatever follows, and each program looked for below has started.
	ASSERT_EQ(testsupport::run_cmd("ip netns exec " + ns + " mosquitto_pub -r -t probe.echo -m up"), 0);
	ASSERT_TRUE(run->wait_for_output("bus: probe.echo up", 10s)) << run->output();
	started = descendants(run->pid());
	// busybox: the guest's DHCP client and the internet's web server
	for (const char *name : {"mosquitto", "mosquitto_sub", "bus-echo", "portald", "dnsmasq", "websrv", "python3", "lychgate",
				 "board-sim", "art-sim", "ate", "sed", "busybox"}) {
		bool found = false;
		for (const Started &s : started)
			found = found || s.name == name;
		EXPECT_TRUE(found) << name << " is not running";
	}
	for (const std::string &n : {ns, guest, internet})
		ASSERT_TRUE(netns_exists(n)) << n;

	// The bus echo shows a login record without its password.
	ASSERT_EQ(testsupport::run_cmd("ip netns exec " + ns + " mosquitto_pub -t auth.request.auth -m "
				       "'Web~guest1~pa55-Word~02:00:00:00:00:aa~192.168.0.50~room 4~1'"),
		  0);
	EXPECT_TRUE(run->wait_for_output(
		"bus: auth.request.auth Web~guest1~***~02:00:00:00:00:aa~192.168.0.50~room 4~1", 10s))
		<< run->output();

	run->signal(signo);
	int status = run->wait(20s);
	ASSERT_NE(status, -1) << "the script keeps running\n" << run->output();
	ASSERT_TRUE(WIFEXITED(status)) << status;
	EXPECT_EQ(WEXITSTATUS(status), 128 + signo);
	for (const Started &s : started)
		EXPECT_FALSE(still_runs(s)) << s.name << " (" << s.pid << ") still runs";
	for (const std::string &n : {ns, guest, internet})
		EXPECT_FALSE(netns_exists(n)) << n;
	EXPECT_NE(access(("/etc/netns/" + guest).c_str(), F_OK), 0) << "the guest's resolver folder stays";
	EXPECT_EQ(run->output().find("pa55-Word"), std::string::npos) << run->output();
}

// The guest's road as the tour shows it, then the end of the whole device.
TEST_F(RunDevice, GuestByDhcpLogsInWithOneClickAndSigtermLeavesNoNamespaceProcessOrTable)
{
	signal(SIGTERM, SIG_DFL);
	std::string host_resolver;
	testsupport::run_cmd("cat /etc/resolv.conf", &host_resolver);
	auto run = start();
	ASSERT_TRUE(run->wait_for_output("stops the device", 60s)) << run->output();
	started = descendants(run->pid());

	// A clean start logs no error, nor a normal state (no module loaded yet,
	// no alias up) as if it were one.
	for (const char *bad : {"ERROR", "SIOCSIFFLAGS", "portalctl: not loaded"})
		EXPECT_EQ(run->output().find(bad), std::string::npos) << bad << " in\n" << run->output();

	// A second run on the same namespaces would cut this device off: it
	// refuses, names them and how to remove them, and lays out nothing.
	std::string second;
	EXPECT_EQ(testsupport::run_cmd(testsupport::source_dir() + "/scripts/run --netns " + ns + " --guest " + guest +
					       " --internet " + internet + " --root " + dir.host("/second") + " " +
					       testsupport::bin_dir() + "/.. 2>&1",
				       &second),
		  1);
	EXPECT_NE(second.find(ns + " " + guest + " " + internet + " exist already"), std::string::npos) << second;
	EXPECT_NE(second.find("ip netns del " + ns + "; ip netns del " + guest + "; ip netns del " + internet),
		  std::string::npos)
		<< second;
	EXPECT_FALSE(dir.exists("/second"));

	// An address of the device's DHCP range, leased to the guest's MAC, and
	// names resolved by the device.
	std::string addr = in(guest, "ip -4 -o addr show dev eth0");
	std::smatch m;
	ASSERT_TRUE(std::regex_search(addr, m, std::regex(R"(inet 192\.168\.0\.(\d+)/24)"))) << addr;
	EXPECT_GE(std::stoi(m[1]), 100) << addr;
	EXPECT_LE(std::stoi(m[1]), 199) << addr;
	const std::string guest_ip = "192.168.0." + m[1].str();
	EXPECT_NE(dir.read_file("/device/var/dnsmasq/dnsmasq.leases").find(" 02:00:00:00:10:0a " + guest_ip + " "),
		  std::string::npos);
	EXPECT_NE(run->output().find(guest_ip + " by DHCP"), std::string::npos) << run->output();
	EXPECT_EQ(in(guest, "getent hosts portal.lan | cut -d' ' -f1"), "192.168.0.2\n");
	std::string resolver;
	testsupport::run_cmd("cat /etc/resolv.conf", &resolver);
	EXPECT_EQ(resolver, host_resolver) << "the guest's DHCP client wrote the host's resolver";

	// The captive-portal API knows the guest's portal: its lease became the
	// station row that leads to VLAN 10's portal.
	const std::string api = "curl -sS -m 5 --cacert " + dir.host("/device/cfg/https/server.crt") +
				" https://portal.lan/captive-portal/api";
	EXPECT_EQ(in(guest, api),
		  R"({"captive":true,"user-portal-url":"https://portal.lan/authManage/webpage_showpic.html?ID=1"})");

	// The road of a one-click login, as the tour tells it: the guest's web
	// request meets the portal, the page's form logs it in, and the internet
	// answers.
	std::string head = in(guest, "curl -sS -m 5 -o /dev/null -w '%{http_code} %{redirect_url}' http://internet.test/");
	ASSERT_EQ(head.rfind("302 http://192.168.0.2/authManage/webpage_showpic.html?ID=1", 0), 0u) << head;
	const std::string location = head.substr(4);
	EXPECT_NE(in(guest, "curl -sS -m 5 " + testsupport::shell_quote(location)).find("id=\"onekey-form\""),
		  std::string::npos);
	EXPECT_EQ(in(guest, "ping -c1 -W1 internet.test >/dev/null && echo passes"), "");
	std::string result = in(guest, "curl -sS -m 15 -d ID=1 -d kind=onekey http://portal.lan/portal/login");
	EXPECT_NE(result.find(R"(<p id="result" class="ok">)"), std::string::npos) << result;
	EXPECT_TRUE(testsupport::eventually([&] {
		return in(guest, "curl -sS -m 2 http://internet.test/").find("internet.test works") != std::string::npos;
	})) << run->output();
	EXPECT_EQ(in(guest, "ping -c1 -W1 internet.test >/dev/null && echo passes"), "passes\n");
	EXPECT_NE(in(guest, api).find(R"("captive":false)"), std::string::npos);
	// Logged in or not, the guest gets no answer from the factory agent,
	// which answers the device itself.
	const std::string agent = testsupport::bin_dir() + "/ate-station -t 2 192.168.0.1 Velta_mfg htmlVersionInfo >/dev/null; echo $?";
	EXPECT_EQ(in(guest, agent), "4\n");	/* no reply */
	EXPECT_EQ(in(ns, agent), "0\n");

	// A hold on the device's namespace outlives the script and shows what it
	// leaves there.
	int held = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(held, 0);
	const std::string in_held = "nsenter --net=/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held) + " ";
	std::string tables;
	testsupport::run_cmd(in_held + "nft list tables", &tables);
	for (const char *t : {"table ip wan", "table inet portal", "table bridge portal", "table ip portal", "table ip6 portal"})
		EXPECT_NE(tables.find(t), std::string::npos) << t << " is not there:\n" << tables;

	run->signal(SIGTERM);
	int status = run->wait(20s);
	ASSERT_NE(status, -1) << "the script keeps running\n" << run->output();
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
	for (const Started &s : started)
		EXPECT_FALSE(still_runs(s)) << s.name << " (" << s.pid << ") still runs";
	for (const std::string &n : {ns, guest, internet})
		EXPECT_FALSE(netns_exists(n)) << n;
	tables.clear();
	EXPECT_EQ(testsupport::run_cmd(in_held + "nft list tables", &tables), 0);
	EXPECT_EQ(tables, "");
	std::string links;
	testsupport::run_cmd(in_held + "ip -o link show", &links);
	EXPECT_EQ(links.find("wan"), std::string::npos) << links;
	EXPECT_EQ(links.find("vlan10"), std::string::npos) << links;
	close(held);
}

INSTANTIATE_TEST_SUITE_P(Signals, RunScript, ::testing::Values(SIGTERM, SIGINT),
			 [](const ::testing::TestParamInfo<int> &p) { return p.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

} // namespace
