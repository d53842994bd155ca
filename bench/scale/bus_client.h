/*
 * One connection of the bench to the device's broker (127.0.0.1:1883), with
 * the daemon's bus settings: QoS 1 and TCP_NODELAY. Subscribes its filters
 * at every connect and hands each message, with the time it was heard, to
 * its callback on libmosquitto's network thread.
 */
#ifndef BENCH_SCALE_BUS_CLIENT_H
#define BENCH_SCALE_BUS_CLIENT_H

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class BusClient {
public:
	using Clock = std::chrono::steady_clock;
	using OnMessage = std::function<void(const mosquitto_message *msg, Clock::time_point heard)>;

	/* `inflight` caps the messages awaiting their acknowledgement; 0: no cap.
	 * True once connected and subscribed to every filter. */
	bool connect(std::vector<std::string> filters, OnMessage on_message, int inflight);
	~BusClient();

	bool publish(const std::string &topic, const void *data, int len);
	/* As the web server publishes: the text with its NUL. */
	bool publish_text(const std::string &topic, const std::string &text);

private:
	static void on_connect(mosquitto *m, void *self, int rc);
	static void on_subscribe(mosquitto *m, void *self, int mid, int count, const int *granted);

	mosquitto *m_ = nullptr;
	std::vector<std::string> filters_;
	OnMessage on_message_;
	std::mutex lock_;
	std::condition_variable subscribed_cv_;
	size_t subscribed_ = 0;
};

#endif
