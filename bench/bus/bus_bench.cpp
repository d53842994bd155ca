/*
 * Messages per second from other processes into an evbus handler, against a
 * raw libmosquitto subscriber on the same broker in the same run.
 * usage: bus_bench [messages] [publishers]   (broker on 127.0.0.1, EVBUS_PORT or 1883)
 * Publishers are mosquitto_pub -l processes at QoS 1, started together.
 */
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "evbus.h"
#include "platform/evbus/evbus_inproc.h"

namespace {

using Clock = std::chrono::steady_clock;

int messages = 200000;
int publishers = 4;
std::string lines_file;
int port = 1883;

/* Runs the publishers to completion; returns when all exited. */
void run_publishers(const std::string &topic)
{
	std::vector<std::thread> procs;
	for (int i = 0; i < publishers; i++)
		procs.emplace_back([&topic] {
			std::string cmd = "mosquitto_pub -p " + std::to_string(port) + " -q 1 -t " +
					  topic + " -l < " + lines_file;
			if (system(cmd.c_str()) != 0)
				fprintf(stderr, "publisher failed: %s\n", cmd.c_str());
		});
	for (auto &p : procs)
		p.join();
}

int total() { return messages / publishers * publishers; }

/* ---- raw libmosquitto subscriber ---- */

std::atomic<int> raw_count;
std::atomic<bool> raw_subscribed;

double run_raw()
{
	raw_count = 0;
	raw_subscribed = false;
	mosquitto *m = mosquitto_new(nullptr, true, nullptr);
	mosquitto_connect_callback_set(m, [](mosquitto *m, void *, int) {
		mosquitto_subscribe(m, nullptr, "bench.raw", 1);
	});
	mosquitto_subscribe_callback_set(m, [](mosquitto *, void *, int, int, const int *) {
		raw_subscribed = true;
	});
	mosquitto_message_callback_set(m, [](mosquitto *, void *, const mosquitto_message *) {
		++raw_count;
	});
	if (mosquitto_connect(m, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS) {
		fprintf(stderr, "raw subscriber: no broker\n");
		exit(1);
	}
	mosquitto_loop_start(m);
	while (!raw_subscribed)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	auto start = Clock::now();
	std::thread pubs(run_publishers, "bench.raw");
	while (raw_count < total())
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	double secs = std::chrono::duration<double>(Clock::now() - start).count();
	pubs.join();
	mosquitto_disconnect(m);
	mosquitto_loop_stop(m, false);
	mosquitto_destroy(m);
	return total() / secs;
}

/* ---- evbus handler ---- */

int bus_count;
Clock::time_point bus_start;
double bus_secs;
std::thread bus_pubs;
std::atomic<bool> bus_ready;

void on_message(const char *, void *, unsigned int)
{
	if (++bus_count == total()) {
		bus_secs = std::chrono::duration<double>(Clock::now() - bus_start).count();
		evbus_stop();
	}
}

/* Our own message back means both subscriptions are in place. */
void on_ready(const char *, void *, unsigned int)
{
	if (bus_ready.exchange(true))
		return;
	bus_start = Clock::now();
	bus_pubs = std::thread(run_publishers, "bench.bus");
}

double run_bus()
{
	static bool subscribed;
	if (!subscribed) {
		evbus_subscribe("bench.bus", on_message);
		evbus_subscribe("bench.ready", on_ready);
		subscribed = true;
	}
	bus_count = 0;
	bus_ready = false;
	std::thread prober([] {
		while (!bus_ready) {
			evbus_publish("bench.ready", "", 1);
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
	});
	evbus_run();
	prober.join();
	bus_pubs.join();
	return total() / bus_secs;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1)
		messages = atoi(argv[1]);
	if (argc > 2)
		publishers = atoi(argv[2]);
	if (messages <= 0 || publishers <= 0 || messages < publishers) {
		fprintf(stderr, "usage: bus_bench [messages] [publishers]\n");
		return 2;
	}
	if (const char *p = getenv("EVBUS_PORT"))
		port = atoi(p);
	char tmpl[] = "/tmp/bus_bench.XXXXXX";
	int fd = mkstemp(tmpl);
	FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
	if (!f)
		return 1;
	lines_file = tmpl;
	for (int i = 0; i < messages / publishers; i++)
		fprintf(f, "auth.request.auth payload %08d~00:11:22:33:44:55~192.168.1.20\n", i);
	fclose(f);

	mosquitto_lib_init();
	const int rounds = 3;
	double best_raw = 0, best_bus = 0;
	for (int r = 0; r < rounds; r++) {
		double raw = run_raw();
		double bus = run_bus();
		printf("round %d: raw libmosquitto %.0f msg/s, evbus %.0f msg/s\n", r + 1, raw, bus);
		best_raw = std::max(best_raw, raw);
		best_bus = std::max(best_bus, bus);
	}
	remove(tmpl);
	printf("messages %d from %d mosquitto_pub processes, QoS 1, best of %d\n", total(),
	       publishers, rounds);
	printf("raw libmosquitto subscriber: %.0f msg/s\n", best_raw);
	printf("evbus handler:               %.0f msg/s\n", best_bus);
	printf("ratio evbus/raw: %.2f (target >= 0.80)\n", best_bus / best_raw);
	return 0;
}
