/*
 * get_ifname_by_mac, the bridge port of a wired guest that every redirect
 * of one looks up, on a bridge of 10 forwarding entries and on one of
 * 10,000, in alternating rounds so that both see the same load of the
 * machine. Prints the median time per lookup of each and the system calls
 * per lookup (strace -c of this program doing lookups only, less one doing
 * none), and what the big table adds to this process's resident memory; exits
 * 1 when the big table costs more than 1.1 times the small one, or more
 * system calls.
 * usage: fdb_bench [--rounds N] [--lookups N]   (in a network namespace of its own)
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "fdb.h"
#include "fw_cmdline.h"
#include "sysutil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kUsage =
	"usage: fdb_bench [--rounds N] [--lookups N]\n"
	"Times get_ifname_by_mac on a bridge of 10 and of 10,000 forwarding entries and counts\n"
	"its system calls per lookup (strace). Run it in a network namespace of its own\n"
	"(bench/fdb/run.sh). Exit status 1 when the big table costs more than 1.1 times the\n"
	"small one or more system calls.\n";
const std::vector<std::string> kPorts = {"vlan11", "vlan12", "vlan13", "vlan14"};
constexpr int kSizes[] = {10, 10000};
constexpr int kAsked = 10;	/* stations looked up, in both tables */

/* `count` lookups of the first kAsked stations; false when one is not found. */
bool lookups(int count)
{
	char ifname[64];
	for (int i = 0; i < count; i++) {
		if (!get_ifname_by_mac(ifname, testsupport::fdb_station_mac(i % kAsked).c_str()))
			return false;
	}
	return true;
}

/* The bridge with exactly `entries` stations: its ports made again, so the old ones go. */
bool fill(int entries)
{
	std::string del;
	for (const std::string &port : kPorts)
		del += "ip link del " + port + " 2>/dev/null; ";
	testsupport::run_cmd(del);
	return testsupport::add_fdb_stations("br0", kPorts, entries) && lookups(1);
}

double ns_per_lookup(int count)
{
	auto t0 = Clock::now();
	if (!lookups(count))
		return -1;
	return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / count;
}

/* System calls of this program making `count` lookups after a first one; -1 on failure. */
long syscalls_of(int count)
{
	char out[] = "/tmp/fdb_bench.XXXXXX";
	int fd = mkstemp(out);
	if (fd < 0)
		return -1;
	close(fd);
	char self[4096];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	long calls = -1;
	if (n > 0) {
		self[n] = '\0';
		std::string report;
		if (testsupport::run_cmd("strace -f -c -o " + std::string(out) + " " + self + " --only " +
					 std::to_string(count) + " && grep ' total$' " + out, &report) == 0) {
			double pct, seconds;
			long usecs;
			if (sscanf(report.c_str(), "%lf %lf %ld %ld", &pct, &seconds, &usecs, &calls) != 4)
				calls = -1;
		}
	}
	unlink(out);
	return calls;
}

long rss_kib()
{
	FILE *f = fopen("/proc/self/status", "re");
	long kib = 0;
	char line[256];
	while (f && fgets(line, sizeof(line), f))
		if (sscanf(line, "VmRSS: %ld", &kib) == 1)
			break;
	if (f)
		fclose(f);
	return kib;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	int rounds = 7, count = 200000;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--help") {
			fputs(kUsage, stdout);
			return 0;
		}
		if (i + 1 < argc && a == "--only")	/* the program strace counts */
			return lookups(1 + atoi(argv[++i])) ? 0 : 1;
		if (i + 1 < argc && (a == "--rounds" || a == "--lookups")) {
			(a == "--rounds" ? rounds : count) = atoi(argv[++i]);
			continue;
		}
		fw_bad_argument("fdb_bench", argv[i]);
		fputs(kUsage, stderr);
		return 2;
	}
	if (rounds <= 0 || count <= 0) {
		fputs(kUsage, stderr);
		return 2;
	}
	if (testsupport::run_cmd("ip link add br0 type bridge && ip link set br0 up") != 0) {
		fprintf(stderr, "fdb_bench: no bridge br0 (run it in a network namespace of its own)\n");
		return 1;
	}

	std::vector<double> times[2];
	long calls[2] = {}, rss[2] = {};
	const int counted = std::min(10000, count);
	for (int r = 0; r < rounds; r++) {
		for (int s = 0; s < 2; s++) {
			if (!fill(kSizes[s])) {
				fprintf(stderr, "fdb_bench: cannot fill the bridge with %d entries\n", kSizes[s]);
				return 1;
			}
			times[s].push_back(ns_per_lookup(count));
			if (r == 0) {
				rss[s] = rss_kib();
				long none = syscalls_of(0), some = syscalls_of(counted);
				calls[s] = none < 0 || some < 0 ? -1 : some - none;
			}
		}
	}
	double t[2] = {median(times[0]), median(times[1])};
	if (t[0] <= 0 || t[1] <= 0) {
		fprintf(stderr, "fdb_bench: a station was not found\n");
		return 1;
	}
	for (int s = 0; s < 2; s++) {
		printf("fdb lookup, %5d entries: %6.0f ns/lookup (median of %d rounds of %d), ", kSizes[s], t[s], rounds,
		       count);
		if (calls[s] < 0)
			printf("system calls not counted (no strace?)\n");
		else
			printf("%.2f system calls/lookup\n", static_cast<double>(calls[s]) / counted);
	}
	printf("fdb lookup, 10000 entries: %ld KiB more resident memory than with 10\n", rss[1] - rss[0]);
	double ratio = t[1] / t[0];
	bool ok = ratio <= 1.1 && calls[1] <= calls[0];
	printf("fdb lookup, 10000 against 10 entries: time ratio %.2f (target <= 1.10), system calls %s: %s\n", ratio,
	       calls[1] <= calls[0] ? "the same" : "more", ok ? "met" : "MISSED");
	return ok ? 0 : 1;
}
