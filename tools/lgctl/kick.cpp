/*
 * Builds "~"-separated offline messages from sessions and delivers a batch of messages to the
 * local MQTT broker, returning once the broker has acknowledged them or the time is up. The
 * caller's thread connects and publishes while mosquitto's network thread runs the callbacks. The
 * two meet in one Progress, guarded by its mutex: the callbacks record the connection result and
 * the acknowledgements, and the caller waits for them on the condition variable.
 */
#include "tools/lgctl/kick.h"

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace lgctl {

namespace {

/* Character limits of the offline message's fields. */
constexpr size_t kTypeChars = 15, kNameChars = 31, kMacChars = 17, kIpChars = 15;

// A value that is empty, too long or holds the separator becomes "XXX", so the message keeps its
// four fields whatever the session holds.
std::string field(const std::string &v, size_t max_chars)
{
	// Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so "zoë"
	// counts as 3 though it takes 4 bytes.
	size_t chars = 0;
	for (unsigned char c : v)
		chars += (c & 0xc0) != 0x80;
	if (v.empty() || chars > max_chars || v.find('~') != std::string::npos)
		return "XXX";
	return v;
}

/* What the callbacks of the network thread tell the waiting one. */
struct Progress {
	std::mutex lock;
	std::condition_variable changed;
	int connect_rc = -1;	/* -1 until the broker answers */
	std::set<int> pending;	/* message ids not yet acknowledged */
};

void on_connect(mosquitto *, void *arg, int rc)
{
	auto *p = static_cast<Progress *>(arg);
	std::lock_guard<std::mutex> g(p->lock);
	p->connect_rc = rc;
	p->changed.notify_all();
}

void on_publish(mosquitto *, void *arg, int mid)
{
	auto *p = static_cast<Progress *>(arg);
	std::lock_guard<std::mutex> g(p->lock);
	p->pending.erase(mid);
	p->changed.notify_all();
}

struct Library {
	Library() { mosquitto_lib_init(); }
	~Library() { mosquitto_lib_cleanup(); }
};

} // namespace

std::string offline_payload(const Session &s)
{
	return field(s.type, kTypeChars) + "~" + field(s.username, kNameChars) + "~" + field(s.mac, kMacChars) + "~" +
	       field(s.ip, kIpChars);
}

// True only when every payload was acknowledged; an empty list needs just the connection. After
// false, some messages may still have reached the broker.
bool publish_all(const char *topic, const std::vector<std::string> &payloads, int timeout_s, std::string *error)
{
	// Declared first so that it is destroyed last, after the client that needs the library.
	Library lib;
	Progress progress;
	std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> mosq(mosquitto_new(nullptr, true, &progress),
								       mosquitto_destroy);
	if (!mosq) {
		*error = "out of memory";
		return false;
	}
	mosquitto_connect_callback_set(mosq.get(), on_connect);
	mosquitto_publish_callback_set(mosq.get(), on_publish);
	// One deadline covers both the connection and the acknowledgements, so the two waits together
	// stay within timeout_s.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);

	int rc = mosquitto_connect_async(mosq.get(), "127.0.0.1", 1883, 30);
	if (rc == MOSQ_ERR_SUCCESS)
		rc = mosquitto_loop_start(mosq.get());
	if (rc != MOSQ_ERR_SUCCESS) {
		*error = std::string("broker 127.0.0.1:1883: ") + mosquitto_strerror(rc);
		return false;
	}
	bool ok;
	{
		std::unique_lock<std::mutex> g(progress.lock);
		ok = progress.changed.wait_until(g, deadline, [&] { return progress.connect_rc >= 0; }) &&
		     progress.connect_rc == 0;
		if (!ok)
			*error = progress.connect_rc > 0 ? std::string("broker refused: ") +
								   mosquitto_connack_string(progress.connect_rc)
							 : "no answer from the broker at 127.0.0.1:1883";
		// The lock is held while publishing. Otherwise an acknowledgement could arrive before its
		// id is inserted, erase nothing, and leave the id pending until the deadline.
		for (size_t i = 0; ok && i < payloads.size(); i++) {
			int mid = 0;
			// The length includes the terminating NUL. QoS 1 makes the broker acknowledge each
			// message, which is what on_publish reports.
			rc = mosquitto_publish(mosq.get(), &mid, topic, static_cast<int>(payloads[i].size() + 1),
					       payloads[i].c_str(), 1, false);
			if (rc != MOSQ_ERR_SUCCESS) {
				*error = std::string("publish: ") + mosquitto_strerror(rc);
				ok = false;
			} else {
				progress.pending.insert(mid);
			}
		}
		if (ok && !progress.changed.wait_until(g, deadline, [&] { return progress.pending.empty(); })) {
			*error = "the broker did not take every message in time";
			ok = false;
		}
	}
	mosquitto_disconnect(mosq.get());
	// Ends the network thread before progress, which its callbacks write to, goes out of scope.
	mosquitto_loop_stop(mosq.get(), true);
	return ok;
}

} // namespace lgctl
