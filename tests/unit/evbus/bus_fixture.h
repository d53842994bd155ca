/*
 * Runs the in-process bus loop for a test. Topics are per test: a process
 * keeps its subscriptions, and the cases may share one.
 */
#ifndef EVBUS_TEST_BUS_FIXTURE_H
#define EVBUS_TEST_BUS_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "evbus.h"
#include "platform/evbus/evbus_inproc.h"

class BusTest : public ::testing::Test {
protected:
	void SetUp() override { evbus_use_inproc(); }

	/* Runs the loop until something calls evbus_stop(), at most 10 seconds. */
	static void run_loop()
	{
		std::mutex m;
		std::condition_variable cv;
		bool done = false;
		std::thread watchdog([&] {
			std::unique_lock<std::mutex> g(m);
			if (!cv.wait_for(g, std::chrono::seconds(10), [&] { return done; })) {
				ADD_FAILURE() << "bus loop did not stop";
				evbus_stop();
			}
		});
		EXPECT_EQ(evbus_run(), 0);
		{
			std::lock_guard<std::mutex> g(m);
			done = true;
		}
		cv.notify_one();
		watchdog.join();
	}

	/* Queues a message whose handler stops the loop: it runs after all queued before it. */
	static void publish_stop()
	{
		static bool subscribed = false;
		if (!subscribed) {
			evbus_subscribe("test.stop", [](const char *, void *, unsigned int) { evbus_stop(); });
			subscribed = true;
		}
		evbus_publish("test.stop", "", 1);
	}
};

/* What one handler call saw. */
struct Seen {
	std::string who;
	std::string topic;
	std::string payload;
	bool nul_after;
};

#endif
