/*
 * What the daemon publishes, as a subscriber hears it: its mesh forwards of
 * the announcements, its speed ("api.tc") and connection-limit
 * ("api.connect_limit") module messages, its online-table syncs
 * ("mesh.sync.table" and the mesh "auth.update.online.users"), and the raw
 * reference's publishes under "scale-ref/". Counts and the last time heard
 * per kind since the last mark().
 *
 * Probes: the daemon forwards every "auth.user.online" to the mesh before
 * it reads it and handles its messages in order, so the forward of an
 * unreadable announcement "scale-probe~K" is heard once all before it is
 * handled, and after everything that handling published.
 */
#ifndef BENCH_SCALE_WATCH_H
#define BENCH_SCALE_WATCH_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "bus_client.h"

enum Kind { FORWARD, TC, CONN_LIMIT, SYNC_TABLE, SYNC_USERS, REFERENCE, KINDS };

class Watch {
public:
	using Clock = BusClient::Clock;

	bool start();
	void mark();
	int count(Kind k);
	/* The last message of any of the daemon's kinds heard since mark(); the mark's time when none. */
	Clock::time_point last_daemon_message();
	Clock::time_point last(Kind k);
	/* Waits until `n` messages of kind `k` are heard since mark(); false after `limit`. */
	bool wait_count(Kind k, int n, Clock::duration limit);
	/* The daemon's mesh node id, known once a probe came back. */
	std::string node();

	/* Sends probe K through `bus` and waits for its forward; false after `limit`. */
	bool probe(BusClient &bus, Clock::duration limit);

private:
	void take(const mosquitto_message *msg, Clock::time_point heard);

	BusClient client_;
	std::mutex lock_;
	std::condition_variable cv_;
	std::array<int, KINDS> counts_{};
	std::array<Clock::time_point, KINDS> last_{};
	Clock::time_point marked_;
	std::set<int> probes_;
	int next_probe_ = 1;
	std::string node_;
};

#endif
