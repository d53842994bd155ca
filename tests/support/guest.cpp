#include "guest.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string join(const std::vector<std::string> &words)
{
	std::string line;
	for (const auto &w : words)
		line += shell_quote(w) + " ";
	return line;
}

void must(const std::string &cmdline, const std::string &what)
{
	if (run_cmd(cmdline) != 0)
		throw std::runtime_error(what + " failed: " + cmdline);
}

std::string netns_of(pid_t pid)
{
	std::error_code ec;
	return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec).string();
}

std::string first_ipv4(const std::string &dev)
{
	std::string out;
	run_cmd("ip -4 -o addr show dev " + shell_quote(dev) + " 2>/dev/null", &out);
	auto at = out.find(" inet ");
	if (at == std::string::npos)
		return "";
	at += 6;
	return out.substr(at, out.find('/', at) - at);
}

std::string comm_of(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
	std::string comm;
	std::getline(in, comm);
	return comm;
}

pid_t parent_of(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	auto end = stat.rfind(')');	/* the command name may hold spaces */
	pid_t ppid = 0;
	if (end == std::string::npos ||
	    sscanf(stat.c_str() + end + 1, " %*c %d", &ppid) != 1)
		return 0;
	return ppid;
}

/*
 * Bridges and veths are made where the caller runs, so never in the host's
 * own namespace: some ancestor of this process must be in another one.
 */
void require_own_namespace()
{
	std::string own = netns_of(getpid());
	for (pid_t p = getppid(); p > 1; p = parent_of(p)) {
		std::string ns = netns_of(p);
		if (!ns.empty() && ns != own)
			return;
	}
	throw std::runtime_error("refusing to change the host's network; run under scripts/netns-run");
}

} // namespace

std::string shell_quote(const std::string &word)
{
	std::string q = "'";
	for (char c : word)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

void ensure_bridge(const std::string &cidr, const std::string &bridge)
{
	require_own_namespace();
	if (run_cmd("ip link show dev " + shell_quote(bridge) + " >/dev/null 2>&1") == 0)
		return;
	/*
	 * An address of its own: a bridge left to choose takes its lowest
	 * port's, and changes it when a port with a lower one joins, so that
	 * guests that learnt the old one send their traffic past the device.
	 */
	must("ip link add " + shell_quote(bridge) + " address " + random_mac() +
		     " type bridge stp_state 0 forward_delay 0", "bridge");
	must("ip addr add " + shell_quote(cidr) + " dev " + shell_quote(bridge), "bridge address");
	must("ip link set " + shell_quote(bridge) + " up", "bridge up");
}

std::string random_mac()
{
	std::random_device rd;
	unsigned char b[6];
	for (auto &x : b)
		x = static_cast<unsigned char>(rd());
	b[0] = (b[0] & 0xfc) | 0x02;	/* locally administered, unicast */
	char text[18];
	snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
	return text;
}

Guest::Guest(const std::string &port, const std::string &cidr, const std::string &mac, const std::string &bridge)
	: port_(port), cidr_(cidr), mac_(mac.empty() ? random_mac() : mac), bridge_(bridge),
	  ip_(cidr.substr(0, cidr.find('/')))
{
	for (auto &c : mac_)	/* as the kernel prints it */
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	require_own_namespace();
	try {
		gateway_ = first_ipv4(bridge_);
		if (gateway_.empty())
			throw std::runtime_error("bridge " + bridge_ + " has no IPv4 address");

		// The guest resolves through the device as a real guest does: its
		// own mount namespace sees a resolv.conf naming the gateway, the
		// host's file stays as it is. The mount keeps the file's content
		// once its name is gone, so a test that dies leaves no file.
		char resolv[] = "/tmp/guest-resolv.XXXXXX";
		int fd = mkstemp(resolv);
		if (fd < 0)
			throw std::runtime_error("cannot make the guest's resolv.conf");
		close(fd);
		resolv_ = resolv;
		std::ofstream(resolv_) << "nameserver " << gateway_ << "\n";
		holder_ = std::make_unique<Process>(
			std::vector<std::string>{"unshare", "-n", "-m", "--propagation", "private", "sh", "-c",
						 "mount --bind " + shell_quote(resolv_) + " /etc/resolv.conf && rm -f " +
							 shell_quote(resolv_) + " && exec sleep infinity"},
			"/dev/null");
		std::string own = netns_of(getpid());
		if (!eventually([&] {
			    auto ns = netns_of(holder_->pid());
			    return !ns.empty() && ns != own && comm_of(holder_->pid()) == "sleep";
		    }, std::chrono::seconds(5)))
			throw std::runtime_error("guest namespace did not come up");

		const std::string port = shell_quote(port_);
		must("ip link add " + port + " type veth peer name eth0 netns " + std::to_string(holder_->pid()),
		     "veth");
		linked_ = true;
		must("ip link set " + port + " master " + shell_quote(bridge_) + " up", "bridge port");
		const std::string mac = shell_quote(mac_);
		if (run("ip link set lo up && ip link set eth0 address " + mac + " && ip addr add " +
			shell_quote(cidr_) + " dev eth0 && ip link set eth0 up && ip route add default via " +
			shell_quote(gateway_) + " dev eth0 onlink") != 0)
			throw std::runtime_error("guest interface set-up failed");

		// One frame from the guest, so the bridge knows its MAC on this port
		// before a test asks the forwarding database.
		std::string fdb = "bridge fdb show br " + shell_quote(bridge_) + " brport " + port;
		bool learned = eventually([&] {
			run("arping -q -c1 -w1 -I eth0 " + shell_quote(gateway_));
			std::string out;
			run_cmd(fdb, &out);
			return out.find(mac_ + " ") != std::string::npos;
		}, std::chrono::seconds(5));
		if (!learned)
			throw std::runtime_error("bridge did not learn " + mac_ + " on " + port_);
	} catch (...) {
		teardown();
		throw;
	}
}

Guest::~Guest() { teardown(); }

void Guest::teardown()
{
	if (linked_)
		run_cmd("ip link del " + shell_quote(port_) + " 2>/dev/null");
	linked_ = false;
	if (holder_) {
		kill_members();
		holder_.reset();
	}
	if (!resolv_.empty())
		unlink(resolv_.c_str());
	resolv_.clear();
}

void Guest::kill_members() const
{
	std::string ns = netns_of(holder_->pid());
	if (ns.empty())
		return;
	std::error_code ec;
	for (const auto &entry : fs::directory_iterator("/proc", ec)) {
		const std::string name = entry.path().filename().string();
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		pid_t pid = std::stoi(name);
		if (pid != holder_->pid() && netns_of(pid) == ns)
			kill(pid, SIGKILL);
	}
}

std::vector<std::string> Guest::enter() const
{
	return {"nsenter", "-t", std::to_string(holder_->pid()), "-n", "-m", "--"};
}

std::string Guest::ipv6_addresses(std::chrono::milliseconds timeout) const
{
	std::string out;
	eventually([&] {
		out.clear();
		run("ip -6 -o addr show dev eth0 scope global | grep -v tentative | awk '{print $4}' | cut -d/ -f1", &out);
		return !out.empty();
	}, timeout);
	return out;
}

int Guest::run(const std::string &cmdline, std::string *out) const
{
	return run_cmd(join(enter()) + "sh -c " + shell_quote(cmdline), out);
}

std::unique_ptr<Process> Guest::start(const std::vector<std::string> &argv, const std::string &log_path) const
{
	auto full = enter();
	full.insert(full.end(), argv.begin(), argv.end());
	return std::make_unique<Process>(full, log_path);
}

} // namespace testsupport
