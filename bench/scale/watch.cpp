/*
 * Sorts bus messages into kinds and lets other code wait for them. The client's callback, take,
 * updates counts, times and probe ids under lock_ and wakes the waiters on cv_. Counts and times
 * restart at mark, so it has to come before the messages to be measured. Probe echoes are kept
 * apart from the counts, and mark leaves them alone.
 */
#include "watch.h"

#include <cstdlib>
#include <cstring>

namespace {

const char PROBE[] = "scale-probe~";
const char REF_PREFIX[] = "scale-ref/";

bool starts_with(const char *s, const char *prefix)
{
	return strncmp(s, prefix, strlen(prefix)) == 0;
}

} // namespace

bool Watch::start()
{
	return client_.connect({"mesh/+/auth.user.online", "mesh/+/auth.update.online.users", "mesh.sync.table", "api.tc",
				"api.connect_limit", std::string(REF_PREFIX) + "#"},
			       [this](const mosquitto_message *msg, Clock::time_point heard) { take(msg, heard); }, -1);
}

void Watch::take(const mosquitto_message *msg, Clock::time_point heard)
{
	const char *topic = msg->topic;
	// The payload is bounded by its length, so it is copied to get the terminating NUL that atoi
	// and the prefix test need.
	std::string payload(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen));
	Kind kind;
	if (starts_with(topic, REF_PREFIX)) {
		kind = REFERENCE;
	} else if (strcmp(topic, "mesh.sync.table") == 0) {
		kind = SYNC_TABLE;
	} else if (strcmp(topic, "api.tc") == 0) {
		kind = TC;
	} else if (strcmp(topic, "api.connect_limit") == 0) {
		kind = CONN_LIMIT;
	} else if (strstr(topic, "/auth.update.online.users")) {
		kind = SYNC_USERS;
	} else if (starts_with(payload.c_str(), PROBE)) {
		// Payload "scale-probe~7" on "mesh/ab/auth.user.online" records id 7 and node "ab", then
		// returns so that it never counts as a FORWARD.
		std::lock_guard<std::mutex> g(lock_);
		probes_.insert(atoi(payload.c_str() + strlen(PROBE)));
		const char *node = topic + strlen("mesh/");
		node_.assign(node, strcspn(node, "/"));
		cv_.notify_all();
		return;
	} else {
		kind = FORWARD;
	}
	std::lock_guard<std::mutex> g(lock_);
	counts_[kind]++;
	last_[kind] = heard;
	cv_.notify_all();
}

void Watch::mark()
{
	std::lock_guard<std::mutex> g(lock_);
	counts_.fill(0);
	marked_ = Clock::now();
	// Filling with the mark's time keeps last() from returning a message heard earlier.
	last_.fill(marked_);
}

int Watch::count(Kind k)
{
	std::lock_guard<std::mutex> g(lock_);
	return counts_[k];
}

Watch::Clock::time_point Watch::last(Kind k)
{
	std::lock_guard<std::mutex> g(lock_);
	return last_[k];
}

Watch::Clock::time_point Watch::last_daemon_message()
{
	std::lock_guard<std::mutex> g(lock_);
	Clock::time_point t = marked_;
	for (int k = 0; k < KINDS; k++)
		if (k != REFERENCE && last_[k] > t)
			t = last_[k];
	return t;
}

bool Watch::wait_count(Kind k, int n, Clock::duration limit)
{
	std::unique_lock<std::mutex> g(lock_);
	// The predicate is tested before sleeping, so a count already reached returns at once.
	return cv_.wait_for(g, limit, [&] { return counts_[k] >= n; });
}

std::string Watch::node()
{
	std::lock_guard<std::mutex> g(lock_);
	return node_;
}

bool Watch::probe(BusClient &bus, Clock::duration limit)
{
	int id;
	{
		// The lock is released before publishing so that take can record the echo. One arriving
		// before the wait below is still found in probes_, and a late echo of an earlier probe has
		// another id.
		std::lock_guard<std::mutex> g(lock_);
		id = next_probe_++;
	}
	if (!bus.publish_text("auth.user.online", PROBE + std::to_string(id)))
		return false;
	std::unique_lock<std::mutex> g(lock_);
	return cv_.wait_for(g, limit, [&] { return probes_.count(id) > 0; });
}
