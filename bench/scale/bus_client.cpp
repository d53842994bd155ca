/*
 * Runs one libmosquitto client across two threads. connect() registers the callbacks, starts the
 * library's network thread and then sleeps until that thread has counted one subscription
 * acknowledgement per filter. The count is guarded by lock_; filters_ and on_message_ are set
 * before the thread exists and not changed by it.
 */
#include "bus_client.h"

#include <cstdio>

using namespace std::chrono_literals;

bool BusClient::connect(std::vector<std::string> filters, OnMessage on_message, int inflight)
{
	filters_ = std::move(filters);
	on_message_ = std::move(on_message);
	m_ = mosquitto_new(nullptr, true, this);
	if (!m_) {
		fprintf(stderr, "scale_bench: out of memory\n");
		return false;
	}
	mosquitto_connect_callback_set(m_, on_connect);
	mosquitto_subscribe_callback_set(m_, on_subscribe);
	mosquitto_message_callback_set(m_, [](mosquitto *, void *self, const mosquitto_message *msg) {
		auto *c = static_cast<BusClient *>(self);
		if (c->on_message_)
			c->on_message_(msg, Clock::now());
	});
	// A negative inflight leaves the library's own window in place, while 0 is passed on and lifts
	// the cap. The options come before the connection they are to govern.
	if (mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1) != MOSQ_ERR_SUCCESS ||
	    (inflight >= 0 && mosquitto_max_inflight_messages_set(m_, static_cast<unsigned>(inflight)) != MOSQ_ERR_SUCCESS) ||
	    mosquitto_connect(m_, "127.0.0.1", 1883, 10) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(m_) != MOSQ_ERR_SUCCESS) {
		fprintf(stderr, "scale_bench: no broker on 127.0.0.1:1883\n");
		return false;
	}
	std::unique_lock<std::mutex> g(lock_);
	// With no filters, 0 >= 0 holds at once and nothing is waited for.
	if (!subscribed_cv_.wait_for(g, 10s, [this] { return subscribed_ >= filters_.size(); })) {
		fprintf(stderr, "scale_bench: the broker did not confirm the subscriptions\n");
		return false;
	}
	return true;
}

BusClient::~BusClient()
{
	if (!m_)
		return;
	// Disconnecting first lets the network thread leave its loop, so the unforced stop can join
	// it; only then may the handle its callbacks use be freed.
	mosquitto_disconnect(m_);
	mosquitto_loop_stop(m_, false);
	mosquitto_destroy(m_);
}

void BusClient::on_connect(mosquitto *m, void *self, int rc)
{
	auto *c = static_cast<BusClient *>(self);
	if (rc != 0)
		return;
	for (const std::string &f : c->filters_)
		mosquitto_subscribe(m, nullptr, f.c_str(), 1);
}

void BusClient::on_subscribe(mosquitto *, void *self, int, int, const int *)
{
	auto *c = static_cast<BusClient *>(self);
	std::lock_guard<std::mutex> g(c->lock_);
	c->subscribed_++;
	c->subscribed_cv_.notify_all();
}

bool BusClient::publish(const std::string &topic, const void *data, int len)
{
	int rc = mosquitto_publish(m_, nullptr, topic.c_str(), len, data, 1, false);
	if (rc != MOSQ_ERR_SUCCESS)
		fprintf(stderr, "scale_bench: publish %s: %s\n", topic.c_str(), mosquitto_strerror(rc));
	return rc == MOSQ_ERR_SUCCESS;
}

bool BusClient::publish_text(const std::string &topic, const std::string &text)
{
	// "abc" goes out as 4 bytes, and an empty text as 1 byte rather than as an empty payload.
	return publish(topic, text.c_str(), static_cast<int>(text.size() + 1));
}
