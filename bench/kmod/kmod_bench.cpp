/*
 * The kernel channel's control requests as the daemon makes them: pairs of
 * kernel_add_portal_user and kernel_del_portal_user against two portal-module
 * stand-ins side by side, one holding N (10,000) clients and one holding
 * none, in alternating rounds so that both see the same load of the machine.
 * Prints the median rate of each, and the stand-ins' own processor time per
 * request (user time from /proc/PID/stat, which scheduling luck does not change)
 * with its ratio; exits 1 when the full one costs more than 1.5 times the
 * empty one, i.e. when its own cost grows with its clients and would hide
 * the daemon's.
 * usage: kmod_bench [--users N] [--pairs N]   (device roots of their own)
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "fw_cmdline.h"
#include "km_portal.h"
#include "lychgate/portal/portal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 9;

std::string address(int net, int n)
{
	char buf[20];
	snprintf(buf, sizeof(buf), "10.%d.%d.%d", net, (n >> 8) & 0xff, n & 0xff);
	return buf;
}

/* Requests per second of `pairs` authorisations, each removed again at once. */
double pair_rate(int pairs)
{
	auto t0 = Clock::now();
	for (int n = 0; n < pairs; n++) {
		std::string ip = address(200, n);
		kernel_add_portal_user(ip.c_str(), nullptr, 3600);
		kernel_del_portal_user(const_cast<char *>(ip.c_str()));
	}
	double s = std::chrono::duration<double>(Clock::now() - t0).count();
	return 2.0 * pairs / s;
}

/* A stand-in in a device root of its own; requests reach it while it is `use()`d. */
struct Module {
	testsupport::DeviceRoot root;	/* the device root from here on */
	std::unique_ptr<testsupport::Process> portald;

	/* False when it does not start or does not take requests. */
	bool start()
	{
		use();
		portald = std::make_unique<testsupport::Process>(
			std::vector<std::string>{testsupport::bin_dir() + "/portald"}, root.host("/var/portald.log"));
		if (!portald->wait_for_output("portald: ready", std::chrono::seconds(10)) || km_portal_enable() != 0) {
			fprintf(stderr, "kmod_bench: portald does not answer:\n%s", portald->output().c_str());
			return false;
		}
		return true;
	}
	void use() const { setenv("FW_ROOT", root.path().c_str(), 1); }
	/* Nanoseconds it ran its own code so far: user time. Its system time is mostly
	 * the kernel waking one side or the other, which the machine's load decides. */
	double cpu_ns() const
	{
		FILE *f = fopen(("/proc/" + std::to_string(portald->pid()) + "/stat").c_str(), "re");
		unsigned long long utime = 0;
		/* field 14; the command in field 2 is a known word without spaces */
		if (!f || fscanf(f, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu", &utime) != 1)
			utime = 0;
		if (f)
			fclose(f);
		return 1e9 * static_cast<double>(utime) / static_cast<double>(sysconf(_SC_CLK_TCK));
	}
};

/* The rate of one round against `m`, adding the module's processor time to *cpu_ns. */
double round_rate(const Module &m, int pairs, double *cpu_ns)
{
	m.use();
	double before = m.cpu_ns();
	double rate = pair_rate(pairs);
	*cpu_ns += m.cpu_ns() - before;
	return rate;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	int users = 10000, pairs = 30000;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--users") == 0 && i + 1 < argc) {
			users = atoi(argv[++i]);
		} else if (strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
			pairs = atoi(argv[++i]);
		} else {
			if (strcmp(argv[i], "--help") != 0)
				fw_bad_argument("kmod_bench", argv[i]);
			fputs("usage: kmod_bench [--users N] [--pairs N]\n", strcmp(argv[i], "--help") ? stderr : stdout);
			return strcmp(argv[i], "--help") ? 2 : 0;
		}
	}
	if (users < 1 || users > 65000 || pairs < kRounds || pairs > 65000) {
		fprintf(stderr, "kmod_bench: --users takes 1 .. 65000, --pairs %d .. 65000\n", kRounds);
		return 2;
	}

	Module empty, full;
	if (!empty.start() || !full.start())
		return 2;
	full.use();
	for (int n = 0; n < users; n++) {
		std::string ip = address(100, n);
		kernel_add_portal_user(ip.c_str(), nullptr, 3600);
	}
	std::vector<double> empty_rates, full_rates;
	double empty_ns = 0, full_ns = 0;
	for (int round = 0; round < kRounds; round++) {
		empty_rates.push_back(round_rate(empty, pairs / kRounds, &empty_ns));
		full_rates.push_back(round_rate(full, pairs / kRounds, &full_ns));
	}

	double requests = 2.0 * (pairs / kRounds) * kRounds;
	double with = full_ns / requests / 1000, without = empty_ns / requests / 1000;
	printf("kernel add/del pairs: %.0f req/s with %d users, %.0f req/s with none\n", median(full_rates), users,
	       median(empty_rates));
	printf("portald per request: %.1f us with %d users, %.1f us with none, ratio %.2f\n", with, users, without,
	       with / without);
	return with / without > 1.5 ? 1 : 0;
}
