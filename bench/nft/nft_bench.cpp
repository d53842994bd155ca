/*
 * nft_bench: the portal module's nftables backend under load. With N
 * authorised guests in the set, the cost of one more authorisation and its
 * removal through the control socket, as the kernel channel sends them; and
 * the TCP throughput (iperf3) of an authorised guest to a far host routed
 * through the device, over IPv4 and over IPv6 (from an address the backend
 * learned for the guest's MAC), with the portal's tables loaded and with none.
 */
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "device.h"
#include "fw_cmdline.h"
#include "guest.h"

using testsupport::Guest;
using testsupport::run_cmd;

namespace {

const char kUsage[] =
	"usage: nft_bench [--guests N] [--samples N] [--seconds N] [--rounds N]\n"
	"Runs in a network namespace of its own (scripts/netns-run). N authorised\n"
	"guests (10000), timed authorisations and removals (1000), seconds per\n"
	"iperf3 run (8: shorter runs are noisy over veth), rounds of throughput\n"
	"with the tables and without, alternating (7; the ratio is the median of\n"
	"the rounds'). Exit status 1 when a target (mean and p99 <= 1 ms,\n"
	"throughput ratio >= 0.9) is missed.\n";

constexpr double kTargetMs = 1.0;
constexpr double kTargetRatio = 0.9;

const char *verdict(bool met) { return met ? "met" : "MISSED"; }

/* A client of the control socket, as the kernel channel is. */
class Control {
public:
	explicit Control(const std::string &path)
	{
		fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sa_family_t family = AF_UNIX;
		if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&family), sizeof(family)) < 0)
			throw std::runtime_error("no control client socket");
		to_.sun_family = AF_UNIX;
		strncpy(to_.sun_path, path.c_str(), sizeof(to_.sun_path) - 1);
	}
	~Control() { close(fd_); }

	std::string ask(const std::string &op, const std::string &message = "")
	{
		std::string dgram = op + "\n" + message;
		if (sendto(fd_, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr *>(&to_), sizeof(to_)) < 0)
			return "send failed";
		pollfd p = {fd_, POLLIN, 0};
		char reply[512];
		if (poll(&p, 1, 2000) != 1)
			return "no answer";
		ssize_t n = recv(fd_, reply, sizeof(reply), 0);
		return n > 0 ? std::string(reply, static_cast<size_t>(n)) : "no answer";
	}

private:
	int fd_;
	sockaddr_un to_ = {};
};

std::string ip_of(int i) { return "10." + std::to_string(1 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); }

std::string mac_of(int i)
{
	char m[18];
	snprintf(m, sizeof(m), "02:10:%02x:%02x:%02x:%02x", (i >> 24) & 255, (i >> 16) & 255, (i >> 8) & 255, i & 255);
	return m;
}

std::string add_user(const std::string &ip) { return R"({"Ip":")" + ip + R"(","Temp":false,"ExpireTime":86400})"; }
std::string del_user(const std::string &ip) { return R"({"Ip":")" + ip + R"(","Temp":false})"; }

struct Stats {
	double mean = 0, p50 = 0, p99 = 0;
};

Stats stats(std::vector<double> ms)
{
	Stats s;
	if (ms.empty())
		return s;
	std::sort(ms.begin(), ms.end());
	for (double v : ms)
		s.mean += v;
	s.mean /= static_cast<double>(ms.size());
	s.p50 = ms[ms.size() / 2];
	s.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
	return s;
}

/* Times `samples` authorisations and removals of addresses from `first` on. */
void time_requests(Control &ctl, int first, int samples, std::vector<double> *adds, std::vector<double> *dels)
{
	for (int i = first; i < first + samples; i++) {
		auto t0 = std::chrono::steady_clock::now();
		std::string a = ctl.ask("add_auth_user", add_user(ip_of(i)));
		auto t1 = std::chrono::steady_clock::now();
		std::string d = ctl.ask("del_auth_user", del_user(ip_of(i)));
		auto t2 = std::chrono::steady_clock::now();
		if (a != "0" || d != "0")
			throw std::runtime_error("refused: " + a + " / " + d);
		adds->push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
		dels->push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
	}
}

bool report_latency(const char *what, const Stats &s, int guests)
{
	bool met = s.mean <= kTargetMs && s.p99 <= kTargetMs;
	printf("%-13s with %d in the set: mean %.3f ms, p50 %.3f ms, p99 %.3f ms; reference %.1f ms; ratio %.2f (mean), "
	       "%.2f (p99) (target <= %.1f ms: %s)\n",
	       what, guests, s.mean, s.p50, s.p99, kTargetMs, s.mean > 0 ? kTargetMs / s.mean : 0, s.p99 > 0 ? kTargetMs / s.p99 : 0,
	       kTargetMs, verdict(met));
	return met;
}

const char kFar[] = "198.51.100.1";
const char kFar6[] = "fd01::1";

/* Receiver-side bits per second of one iperf3 run to `host`; 0 when it failed. */
double throughput(const Guest &guest, const std::string &host, int seconds)
{
	std::string out;
	guest.run("iperf3 -J -c " + host + " -t " + std::to_string(seconds), &out);
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(out.c_str()), cJSON_Delete);
	const cJSON *sum = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root.get(), "end"),
							    "sum_received");
	const cJSON *bps = cJSON_GetObjectItemCaseSensitive(sum, "bits_per_second");
	return cJSON_IsNumber(bps) ? bps->valuedouble : 0;
}

/* One round's figures, bits per second over IPv4 and IPv6. */
struct Throughput {
	double v4 = 0, v6 = 0;
};

double median(std::vector<double> v)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/*
 * Over veth one run swings by a tenth from the next, more than the tables
 * cost: the rounds alternate, and the ratio is the median of theirs.
 */
bool report_throughput(const char *what, const std::vector<double> &with_rules, const std::vector<double> &without,
		       int guests)
{
	std::vector<double> ratios;
	std::string each;
	for (size_t i = 0; i < with_rules.size() && i < without.size(); i++) {
		ratios.push_back(without[i] > 0 ? with_rules[i] / without[i] : 0);
		char r[96];
		snprintf(r, sizeof(r), "%s%.0f/%.0f", each.empty() ? "" : ", ", with_rules[i] / 1e6, without[i] / 1e6);
		each += r;
	}
	double ratio = median(ratios);
	printf("%s throughput, authorised guest to the far host: %.0f Mbit/s with the portal tables "
	       "(%d in the set); reference %.0f Mbit/s with none (medians; rounds with/without %s); "
	       "ratio %.2f (median of the rounds'; target >= %.1f: %s)\n",
	       what, median(with_rules) / 1e6, guests, median(without) / 1e6, each.c_str(), ratio, kTargetRatio,
	       verdict(ratio >= kTargetRatio));
	return ratio >= kTargetRatio;
}

/* The module's set-up as lychgate sends it, and `guests` authorised. */
void set_up_portal(Control &ctl, int guests)
{
	for (const std::string &r :
	     {ctl.ask("add_interface_auth_info", R"({"InterfaceAuthInfo":[{"RedirectPort":4433,"Interface":"vlan10",)"
						 R"("Ip":"192.168.0.1","Url":"authManage/webpage_showpic.html?ID=1"}]})"),
	      ctl.ask("set_aging_time", R"({"ExpireTime":0,"AgingTime":3600})"), ctl.ask("enable")})
		if (r != "0")
			throw std::runtime_error("portald refused the set-up: " + r);
	for (int i = 0; i < guests; i++)
		if (ctl.ask("add_auth_user", add_user(ip_of(i))) != "0")
			throw std::runtime_error("cannot authorise " + ip_of(i));
}

/* The measured guest authorised, its IPv6 address learned as after the portal's pages. */
void authorise_measured(Control &ctl, const Guest &guest)
{
	guest.run("arping -q -c1 -w1 -I eth0 192.168.0.1");
	run_cmd("ping -6 -c1 -W1 fd00::10 >/dev/null");
	std::string r = ctl.ask("add_auth_user", add_user(guest.ip()));
	if (r != "0")
		throw std::runtime_error("cannot authorise the measured guest: " + r);
	for (int i = 0; i < 50 && run_cmd("nft list set bridge portal auth6 | grep -q fd00::10") != 0; i++)
		usleep(100 * 1000);
	if (run_cmd("nft list set bridge portal auth6 | grep -q fd00::10") != 0)
		throw std::runtime_error("the guest's IPv6 address was not learned");
}

Throughput measure(const Guest &guest, int seconds)
{
	return {throughput(guest, kFar, seconds), throughput(guest, kFar6, seconds)};
}

} // namespace

int main(int argc, char **argv)
{
	int guests = 10000, samples = 1000, seconds = 8, rounds = 7;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--help") {
			fputs(kUsage, stdout);
			return 0;
		}
		int *target = a == "--guests" ? &guests : a == "--samples" ? &samples : a == "--seconds" ? &seconds
				       : a == "--rounds"  ? &rounds
							  : nullptr;
		if (!target || i + 1 >= argc || (*target = atoi(argv[++i])) <= 0) {
			fw_bad_argument("nft_bench", argv[i]);
			fputs(kUsage, stderr);
			return 2;
		}
	}
	try {
		testsupport::DeviceRoot root;
		testsupport::ensure_bridge();
		testsupport::ensure_bridge("198.51.100.2/24", "wan0");
		if (run_cmd("sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1") != 0 ||
		    run_cmd("ip -6 addr add fd00::1/64 dev br0 nodad && ip -6 addr add fd01::2/64 dev wan0 nodad") != 0)
			throw std::runtime_error("no forwarding");
		Guest far("far0", "198.51.100.1/24", "", "wan0");
		Guest guest("vlan10", "192.168.0.10/24");
		if (far.run("ip -6 addr add fd01::1/64 dev eth0 nodad && ip -6 route add fd00::/64 via fd01::2") != 0 ||
		    guest.run("ip -6 addr add fd00::10/64 dev eth0 nodad && ip -6 route add default via fd00::1") != 0)
			throw std::runtime_error("no IPv6 path");
		auto iperf = far.start({"iperf3", "-s"}, root.host("/var/iperf3.log"));

		// every guest a neighbour of the device, as it would be after meeting the portal
		std::string batch;
		for (int i = 0; i < guests + samples; i++)
			batch += "neigh replace " + ip_of(i) + " lladdr " + mac_of(i) + " dev br0 nud permanent\n";
		root.write_file("/var/neigh.batch", batch);
		if (run_cmd("ip -batch " + root.host("/var/neigh.batch")) != 0)
			throw std::runtime_error("cannot add the neighbours");

		testsupport::Process portald({testsupport::bin_dir() + "/portald", "--backend", "nft"},
					     root.host("/var/portald.log"));
		if (!portald.wait_for_output("portald: ready", std::chrono::seconds(10)))
			throw std::runtime_error("portald did not start: " + portald.output());
		Control ctl(root.host("/var/run/portal.ctl"));
		set_up_portal(ctl, guests);

		std::vector<double> adds, dels;
		time_requests(ctl, guests, samples, &adds, &dels);
		bool ok = report_latency("authorisation", stats(adds), guests);
		ok = report_latency("removal", stats(dels), guests) && ok;

		authorise_measured(ctl, guest);
		std::vector<double> with4, with6, without4, without6;
		for (int round = 0; round < rounds; round++) {
			if (round > 0) {
				if (run_cmd(testsupport::bin_dir() + "/portalctl load >/dev/null") != 0)
					throw std::runtime_error("the module did not load again");
				set_up_portal(ctl, guests);
				authorise_measured(ctl, guest);
			}
			Throughput with_rules = measure(guest, seconds);
			if (run_cmd(testsupport::bin_dir() + "/portalctl unload >/dev/null") != 0 ||
			    run_cmd("nft list tables | grep -q portal") == 0)
				throw std::runtime_error("the tables did not go");
			Throughput without = measure(guest, seconds);
			with4.push_back(with_rules.v4);
			with6.push_back(with_rules.v6);
			without4.push_back(without.v4);
			without6.push_back(without.v6);
		}
		bool fast = report_throughput("TCP", with4, without4, guests + 1);
		fast = report_throughput("TCP over IPv6", with6, without6, guests + 1) && fast;

		// the floor under those figures on this machine: the same requests to the recording backend
		portald.signal(SIGTERM);
		portald.wait(std::chrono::seconds(5));
		testsupport::Process record({testsupport::bin_dir() + "/portald"}, root.host("/var/portald-record.log"));
		if (!record.wait_for_output("portald: ready", std::chrono::seconds(10)))
			throw std::runtime_error("the recording portald did not start");
		Control plain(root.host("/var/run/portal.ctl"));
		std::vector<double> plain_adds, plain_dels;
		time_requests(plain, 0, samples, &plain_adds, &plain_dels);
		Stats pa = stats(plain_adds), pd = stats(plain_dels);
		printf("(floor: the same requests to the recording backend: authorisation mean %.3f ms, p50 %.3f ms, "
		       "p99 %.3f ms; removal mean %.3f ms, p50 %.3f ms, p99 %.3f ms)\n",
		       pa.mean, pa.p50, pa.p99, pd.mean, pd.p50, pd.p99);
		return ok && fast ? 0 : 1;
	} catch (const std::exception &e) {
		fprintf(stderr, "nft_bench: %s\n", e.what());
		return 1;
	}
}
