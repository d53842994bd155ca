#include "tools/lgctl/bus.h"

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace lgctl {

namespace {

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

BusMessage text_message(const std::string &topic, const std::string &text)
{
	return {topic, std::string(text.c_str(), text.size() + 1)};
}

BusMessage int_message(const std::string &topic, int value)
{
	std::string bytes(sizeof(value), '\0');
	memcpy(&bytes[0], &value, sizeof(value));
	return {topic, bytes};
}

bool publish(const std::vector<BusMessage> &messages, int timeout_s, std::string *error)
{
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
		for (size_t i = 0; ok && i < messages.size(); i++) {
			int mid = 0;
			const BusMessage &m = messages[i];
			rc = mosquitto_publish(mosq.get(), &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
					       m.payload.data(), 1, false);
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
	mosquitto_loop_stop(mosq.get(), true);
	return ok;
}

} // namespace lgctl
