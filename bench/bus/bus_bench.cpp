/*
 * The bus against raw libmosquitto on the same broker in the same run.
 * usage: bus_bench [messages] [publishers]   (broker on 127.0.0.1, EVBUS_PORT or 1883)
 *        bus_bench --drain N
 *        bus_bench --publish N
 *
 * Default: messages per second from mosquitto_pub -l processes (QoS 1,
 * started together) into an evbus handler and into a raw subscriber.
 *
 * --drain: N messages wait in the broker for each side while it is away
 * (persistent session, disconnected), put there by a fast publisher of our
 * own; then each side connects and the time until its handler saw the Nth
 * is the drain. The evbus side runs in a child process, since a process
 * keeps one bus session for its life. Exit 1 when evbus drains slower than
 * 0.9 times raw.
 *
 * --publish: the five publications of one online announcement of the
 * daemon (its mesh forward, two module messages, the table sync and the
 * mesh sync of the online users), N times, through evbus from the bus loop
 * and through a bare libmosquitto client, each timed until the broker has
 * taken all of them, with the CPU time the process spent.
 */
#include <mosquitto.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "evbus.h"
#include "fw_cmdline.h"
#include "platform/evbus/evbus_inproc.h"

namespace {

using Clock = std::chrono::steady_clock;

const char USAGE[] =
	"usage: bus_bench [messages] [publishers] | --drain N | --publish N\n"
	"  (broker on 127.0.0.1, EVBUS_PORT or 1883)\n";

int port = 1883;
const int ROUNDS = 3;
/* A drain is short and the machine may be busy: more rounds give its best a fairer chance. */
const int DRAIN_ROUNDS = 5;

double seconds_since(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

void wait_until(const std::atomic<bool> &flag)
{
	while (!flag)
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

mosquitto *connect_raw(const char *id, bool clean, void *obj)
{
	mosquitto *m = mosquitto_new(id, clean, obj);
	if (!m || mosquitto_connect(m, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS) {
		fprintf(stderr, "bus_bench: no broker on 127.0.0.1:%d\n", port);
		exit(1);
	}
	return m;
}

void close_raw(mosquitto *m)
{
	mosquitto_disconnect(m);
	mosquitto_loop_stop(m, false);
	mosquitto_destroy(m);
}

/*
 * Runs `fn` in a child process and returns what it returned, through a pipe
 * (a value-initialised T when the child fails): each side gets a process,
 * and so a bus session and CPU time, of its own.
 */
template <class T> T in_child(T (*fn)())
{
	fflush(stdout);
	int fds[2];
	if (pipe(fds) != 0)
		exit(1);
	pid_t pid = fork();
	if (pid < 0)
		exit(1);
	if (pid == 0) {
		close(fds[0]);
		T v = fn();
		_exit(write(fds[1], &v, sizeof(v)) == sizeof(v) ? 0 : 1);
	}
	close(fds[1]);
	T v{};
	if (read(fds[0], &v, sizeof(v)) != sizeof(v))
		v = T{};
	close(fds[0]);
	int status;
	waitpid(pid, &status, 0);
	return v;
}

/*
 * Runs the bus loop while sending "bench.ready" until `ready` is set: our
 * own message back means the subscriptions are in place.
 */
void run_loop_probing(const std::atomic<bool> &ready)
{
	std::thread prober([&ready] {
		while (!ready) {
			evbus_publish("bench.ready", "", 1);
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
	});
	evbus_run();
	prober.join();
}

/* The publisher side of a bus message of the daemon: text and its NUL. */
std::string line_of(int i)
{
	char text[96];
	snprintf(text, sizeof(text), "auth.request.auth payload %08d~00:11:22:33:44:55~192.168.1.20", i);
	return text;
}

/* ---- from mosquitto_pub processes ---- */

namespace stream {

int messages = 200000;
int publishers = 4;
std::string lines_file;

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
	wait_until(raw_subscribed);
	auto start = Clock::now();
	std::thread pubs(run_publishers, "bench.raw");
	while (raw_count < total())
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	double secs = seconds_since(start);
	pubs.join();
	close_raw(m);
	return total() / secs;
}

int bus_count;
Clock::time_point bus_start;
double bus_secs;
std::thread bus_pubs;
std::atomic<bool> bus_ready;

void on_message(const char *, void *, unsigned int)
{
	if (++bus_count == total()) {
		bus_secs = seconds_since(bus_start);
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
	run_loop_probing(bus_ready);
	bus_pubs.join();
	return total() / bus_secs;
}

int run(int argc, char **argv)
{
	if (argc > 1)
		messages = atoi(argv[1]);
	if (argc > 2)
		publishers = atoi(argv[2]);
	if (messages <= 0 || publishers <= 0 || messages < publishers) {
		fputs(USAGE, stderr);
		return 2;
	}
	char tmpl[] = "/tmp/bus_bench.XXXXXX";
	int fd = mkstemp(tmpl);
	FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
	if (!f)
		return 1;
	lines_file = tmpl;
	for (int i = 0; i < messages / publishers; i++)
		fprintf(f, "%s\n", line_of(i).c_str());
	fclose(f);

	double best_raw = 0, best_bus = 0;
	for (int r = 0; r < ROUNDS; r++) {
		double raw = run_raw();
		double bus = run_bus();
		printf("round %d: raw libmosquitto %.0f msg/s, evbus %.0f msg/s\n", r + 1, raw, bus);
		best_raw = std::max(best_raw, raw);
		best_bus = std::max(best_bus, bus);
	}
	remove(tmpl);
	printf("messages %d from %d mosquitto_pub processes, QoS 1, best of %d\n", total(),
	       publishers, ROUNDS);
	printf("raw libmosquitto subscriber: %.0f msg/s\n", best_raw);
	printf("evbus handler:               %.0f msg/s\n", best_bus);
	printf("ratio evbus/raw: %.2f (target >= 0.80)\n", best_bus / best_raw);
	return 0;
}

} // namespace stream

/* ---- preloaded drain ---- */

namespace drain {

const char RAW_TOPIC[] = "bench.drain.raw";
const char BUS_TOPIC[] = "bench.drain.bus";
int n;

/*
 * Puts `count` messages on `topic`, a wide window of them in flight;
 * returns once the broker took all. libmosquitto walks its whole in-flight
 * list on every publish, so a window without bound costs O(n) per message.
 */
void preload(const char *topic, int count)
{
	static std::atomic<int> acked;
	acked = 0;
	mosquitto *m = connect_raw(nullptr, true, nullptr);
	mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, 1000);
	mosquitto_publish_callback_set(m, [](mosquitto *, void *, int) { ++acked; });
	mosquitto_loop_start(m);
	for (int i = 0; i < count; i++) {
		std::string text = line_of(i);
		mosquitto_publish(m, nullptr, topic, int(text.size() + 1), text.c_str(), 1, false);
	}
	while (acked < count)
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	close_raw(m);
}

/* The raw subscriber's persistent session. */
std::string raw_id;
std::atomic<int> raw_count;
std::atomic<bool> raw_subscribed;

void raw_subscribe()
{
	raw_id = "bus_bench.raw." + std::to_string(getpid());
	mosquitto *m = connect_raw(raw_id.c_str(), false, nullptr);
	mosquitto_subscribe_callback_set(m, [](mosquitto *, void *, int, int, const int *) {
		raw_subscribed = true;
	});
	mosquitto_subscribe(m, nullptr, RAW_TOPIC, 1);
	mosquitto_loop_start(m);
	wait_until(raw_subscribed);
	close_raw(m);
}

double raw_drain()
{
	preload(RAW_TOPIC, n);
	raw_count = 0;
	auto start = Clock::now();
	mosquitto *m = connect_raw(raw_id.c_str(), false, nullptr);
	mosquitto_message_callback_set(m, [](mosquitto *, void *, const mosquitto_message *) {
		++raw_count;
	});
	mosquitto_loop_start(m);
	while (raw_count < n)
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	double secs = seconds_since(start);
	close_raw(m);
	return n / secs;
}

/* The evbus side, in a child process (client id: the process name, as the daemons'). */
int bus_count;
Clock::time_point bus_start;
double bus_secs;
std::atomic<bool> bus_ready;

void on_drained(const char *, void *, unsigned int)
{
	if (++bus_count == n) {
		bus_secs = seconds_since(bus_start);
		evbus_stop();
	}
}

void on_ready(const char *, void *, unsigned int)
{
	if (!bus_ready.exchange(true))
		evbus_stop();
}

/* The session that keeps the handler's subscription while no process holds it. */
double bus_subscribe()
{
	evbus_subscribe(BUS_TOPIC, on_drained);
	evbus_subscribe("bench.ready", on_ready);
	run_loop_probing(bus_ready);
	return 1;
}

double bus_drain_child()
{
	bus_start = Clock::now();
	evbus_subscribe(BUS_TOPIC, on_drained);
	evbus_run();
	/* Time for the last acknowledgements to reach the broker, or it sends those again. */
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	return n / bus_secs;
}

double bus_drain()
{
	preload(BUS_TOPIC, n);
	return in_child(bus_drain_child);
}

int run(const char *arg)
{
	n = atoi(arg);
	if (n <= 0) {
		fputs(USAGE, stderr);
		return 2;
	}
	raw_subscribe();
	if (in_child(bus_subscribe) != 1) {
		fprintf(stderr, "bus_bench: evbus did not subscribe\n");
		return 1;
	}
	double best_raw = 0, best_bus = 0;
	for (int r = 0; r < DRAIN_ROUNDS; r++) {
		double raw = raw_drain();
		double bus = bus_drain();
		fprintf(stderr, "drain round %d: evbus %.0f msg/s, raw libmosquitto %.0f msg/s\n", r + 1,
			bus, raw);
		best_raw = std::max(best_raw, raw);
		best_bus = std::max(best_bus, bus);
	}
	double ratio = best_raw > 0 ? best_bus / best_raw : 0;
	printf("drain %d: evbus %.0f msg/s, raw libmosquitto %.0f msg/s, ratio %.2f\n", n, best_bus,
	       best_raw, ratio);
	return ratio < 0.90 ? 1 : 0;
}

} // namespace drain

/* ---- the publications of one announcement ---- */

namespace publish {

int n;
const int CHUNK = 100;	/* announcements per handler call, so that echoes are taken between */
const char ANNOUNCEMENT[] = "Web~guest~10.0.0.1~02:00:00:00:00:01";
const char NODE[] = "bench-node";

struct Message {
	std::string topic;
	std::string text;	/* sent with its NUL; empty means no payload */
};

/* The five of the daemon's "auth.user.online" handler; `mesh` marks the two mesh forwards. */
const struct {
	bool mesh;
	const char *topic;
	const char *text;
} FIVE[] = {
	{true, "auth.user.online", ANNOUNCEMENT},
	{false, "api.tc", "op=1,string_info=02:00:00:00:00:01~0~0"},
	{false, "api.connect_limit", "op=1,string_info=10.0.0.1~0"},
	{false, "mesh.sync.table", "/var/mem.db~auth-online"},
	{true, "auth.update.online.users", ""},
};

double cpu_seconds()
{
	rusage u;
	getrusage(RUSAGE_SELF, &u);
	return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/* Wall and CPU seconds of one side, the CPU of all its threads. */
struct Cost {
	double wall;
	double cpu;
};
Cost cost;
Clock::time_point start;
double cpu_start;

void begin()
{
	start = Clock::now();
	cpu_start = cpu_seconds();
}

void end()
{
	cost = {seconds_since(start), cpu_seconds() - cpu_start};
}

std::atomic<int> raw_acked;

Cost raw_side()
{
	mosquitto *m = connect_raw(nullptr, true, nullptr);
	mosquitto_publish_callback_set(m, [](mosquitto *, void *, int) { ++raw_acked; });
	mosquitto_loop_start(m);
	begin();
	for (int i = 0; i < n; i++)
		for (const auto &f : FIVE) {
			std::string topic = f.mesh ? std::string("mesh/") + NODE + "/" + f.topic : f.topic;
			size_t len = *f.text ? strlen(f.text) + 1 : 0;
			mosquitto_publish(m, nullptr, topic.c_str(), int(len), len ? f.text : nullptr, 1, false);
		}
	while (raw_acked < 5 * n)
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	end();
	close_raw(m);
	return cost;
}

int sent;
std::atomic<bool> bus_ready;

void publish_chunk(const char *, void *, unsigned int)
{
	for (int i = 0; i < CHUNK && sent < n; i++, sent++)
		for (const auto &f : FIVE) {
			unsigned len = *f.text ? unsigned(strlen(f.text) + 1) : 0;
			if (f.mesh)
				mesh_sync_msg(f.topic, len ? f.text : nullptr, len);
			else
				evbus_publish(f.topic, f.text, len);
		}
	/* In order behind all of them: back here means the broker took them all. */
	evbus_publish(sent < n ? "bench.publish.more" : "bench.publish.done", "", 1);
}

void on_ready(const char *topic, void *data, unsigned int len)
{
	if (bus_ready.exchange(true))
		return;
	begin();
	publish_chunk(topic, data, len);
}

void on_done(const char *, void *, unsigned int)
{
	end();
	evbus_stop();
}

void ignore(const char *, void *, unsigned int) {}

int round_no;

Cost bus_side()
{
	/* A session of its own (the client id is the process name): the one of an
	 * earlier round has the bare client's forwards of later rounds queued. */
	std::string name = "bus_bench_p" + std::to_string(round_no);
	prctl(PR_SET_NAME, name.c_str());
	/* Subscribed as the daemon is, so that the broker brings its own forwards back as it does there. */
	evbus_subscribe("auth.user.online", ignore);
	evbus_subscribe("auth.update.online.users", ignore);
	evbus_subscribe("bench.publish.more", publish_chunk);
	evbus_subscribe("bench.publish.done", on_done);
	evbus_subscribe("bench.ready", on_ready);
	run_loop_probing(bus_ready);
	return cost;
}

int run(const char *arg)
{
	n = atoi(arg);
	if (n <= 0) {
		fputs(USAGE, stderr);
		return 2;
	}
	Cost best_raw{1e9, 1e9}, best_bus{1e9, 1e9};
	for (int r = 0; r < ROUNDS; r++) {
		Cost raw = in_child(raw_side);
		round_no = r;
		Cost bus = in_child(bus_side);
		fprintf(stderr, "publish round %d: evbus %.2f s, %.2f s CPU; bare libmosquitto %.2f s, %.2f s CPU\n",
			r + 1, bus.wall, bus.cpu, raw.wall, raw.cpu);
		best_raw = {std::min(best_raw.wall, raw.wall), std::min(best_raw.cpu, raw.cpu)};
		best_bus = {std::min(best_bus.wall, bus.wall), std::min(best_bus.cpu, bus.cpu)};
	}
	printf("publish %d x 5 messages of an announcement: evbus %.1f us CPU, %.0f/s; "
	       "bare libmosquitto %.1f us CPU, %.0f/s; ratio %.2f CPU, %.2f time\n",
	       n, best_bus.cpu / n * 1e6, n / best_bus.wall, best_raw.cpu / n * 1e6, n / best_raw.wall,
	       best_bus.cpu / best_raw.cpu, best_bus.wall / best_raw.wall);
	return 0;
}

} // namespace publish

int main_mode(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "--help") == 0) {
		fputs(USAGE, stdout);
		return 0;
	}
	if (const char *p = getenv("EVBUS_PORT"))
		port = atoi(p);
	mosquitto_lib_init();
	if (argc > 1 && strcmp(argv[1], "--drain") == 0)
		return argc == 3 ? drain::run(argv[2]) : (fputs(USAGE, stderr), 2);
	if (argc > 1 && strcmp(argv[1], "--publish") == 0)
		return argc == 3 ? publish::run(argv[2]) : (fputs(USAGE, stderr), 2);
	for (int i = 1; i < argc; i++)
		if (argv[i][0] == '-' || atoi(argv[i]) <= 0)
			return fw_bad_argument("bus_bench", argv[i]);
	return stream::run(argc, argv);
}

} // namespace

int main(int argc, char **argv)
{
	return main_mode(argc, argv);
}
