/*
 * The kernel channel's control requests as the daemon makes them: pairs of
 * kernel_add_portal_user and kernel_del_portal_user against the portal-module
 * stand-in, first while it holds no client, then while it holds N (10,000).
 * Prints both rates and their ratio; exits 1 when the full module answers
 * below 0.8 of the empty one's rate, i.e. when its own cost grows with its
 * clients and would hide the daemon's.
 * usage: kmod_bench [--users N] [--pairs N]   (a device root of its own)
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>

#include "device.h"
#include "lychgate/adapter.h"

namespace {

using Clock = std::chrono::steady_clock;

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
		kernel_add_portal_user(const_cast<char *>(ip.c_str()), 3600);
		kernel_del_portal_user(const_cast<char *>(ip.c_str()));
	}
	double s = std::chrono::duration<double>(Clock::now() - t0).count();
	return 2.0 * pairs / s;
}

} // namespace

int main(int argc, char **argv)
{
	int users = 10000, pairs = 5000;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--users") == 0 && i + 1 < argc) {
			users = atoi(argv[++i]);
		} else if (strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
			pairs = atoi(argv[++i]);
		} else {
			fputs("usage: kmod_bench [--users N] [--pairs N]\n", strcmp(argv[i], "--help") ? stderr : stdout);
			return strcmp(argv[i], "--help") ? 2 : 0;
		}
	}
	if (users < 1 || users > 65000 || pairs < 1 || pairs > 65000) {
		fputs("kmod_bench: --users and --pairs take 1 .. 65000\n", stderr);
		return 2;
	}

	testsupport::DeviceRoot root;
	testsupport::Process portald({testsupport::bin_dir() + "/portald"}, root.host("/var/portald.log"));
	if (!portald.wait_for_output("portald: ready", std::chrono::seconds(10))) {
		fprintf(stderr, "kmod_bench: portald does not start:\n%s", portald.output().c_str());
		return 2;
	}
	kernel_add_portal_user(const_cast<char *>("10.200.255.255"), 3600);	/* the channel is up */
	kernel_del_portal_user(const_cast<char *>("10.200.255.255"));

	double empty = pair_rate(pairs);
	for (int n = 0; n < users; n++) {
		std::string ip = address(100 + n / 65536, n % 65536);
		kernel_add_portal_user(const_cast<char *>(ip.c_str()), 3600);
	}
	double full = pair_rate(pairs);

	double ratio = full / empty;
	printf("kernel add/del pairs: %.0f req/s with %d users, %.0f req/s with none, ratio %.2f\n", full, users,
	       empty, ratio);
	return ratio < 0.8 ? 1 : 0;
}
