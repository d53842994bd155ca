/*
 * Checks the numbered message queues and the thread helpers: order, truncation, refusal when full,
 * concurrent producers, and a started thread's argument and name. Each queue test uses queue
 * numbers of its own, so tests do not see each other's messages. mq_put tells whether the message
 * was taken, and mq_get returns the bytes copied, or 0 when the queue is empty.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msg_queue.h"

namespace {

TEST(MsgQueue, KeepsOrderPerQueueAndTruncatesToTheBuffer)
{
	const int a = 9001, b = 9002;
	char buf[8];
	EXPECT_EQ(mq_get(a, buf, sizeof(buf), 1), 0);
	ASSERT_TRUE(mq_put(a, "first", 6, 1));
	ASSERT_TRUE(mq_put(b, "other", 6, 1));
	ASSERT_TRUE(mq_put(a, "0123456789", 10, 1));

	ASSERT_EQ(mq_get(a, buf, sizeof(buf), 1), 6);
	EXPECT_STREQ(buf, "first");
	ASSERT_EQ(mq_get(a, buf, 4, 1), 4);
	// The four bytes fill the space given and carry no NUL, so the length is passed explicitly.
	EXPECT_EQ(std::string(buf, 4), "0123");
	EXPECT_EQ(mq_get(a, buf, sizeof(buf), 1), 0) << "the rest of a truncated message is gone";
	ASSERT_EQ(mq_get(b, buf, sizeof(buf), 1), 6);
	EXPECT_STREQ(buf, "other");
}

TEST(MsgQueue, FullQueueRefusesUntilOneIsTaken)
{
	const int q = 9003;
	int n = 0;
	// Stores 0, 1, 2 and so on, leaving `n` as the number accepted; the cap ends the loop if
	// nothing is ever refused.
	while (mq_put(q, &n, sizeof(n), 1) && n < 1000000)
		n++;
	ASSERT_GT(n, 0);
	ASSERT_LT(n, 1000000) << "queue is not bounded";
	int v;
	ASSERT_EQ(mq_get(q, &v, sizeof(v), 1), int(sizeof(v)));
	EXPECT_EQ(v, 0);
	EXPECT_TRUE(mq_put(q, &n, sizeof(n), 1));
	EXPECT_FALSE(mq_put(q, &n, sizeof(n), 1));
	while (mq_get(q, &v, sizeof(v), 1))
		;
}

TEST(MsgQueue, ConcurrentProducersAndConsumerLoseNothing)
{
	const int q = 9004, producers = 4, per = 200;
	std::vector<std::thread> threads;
	for (int p = 0; p < producers; p++)
		threads.emplace_back([p] {
			for (int i = 0; i < per; i++) {
				// Unique across producers: producer 2 at i = 5 sends 405, so a repeat shows up as
				// a failed insert.
				int v = p * per + i;
				while (!mq_put(q, &v, sizeof(v), 1))
					std::this_thread::yield();
			}
		});
	std::set<int> got;
	while (got.size() < size_t(producers * per)) {
		int v;
		if (mq_get(q, &v, sizeof(v), 1)) {
			EXPECT_TRUE(got.insert(v).second) << "duplicate " << v;
		}
	}
	for (auto &t : threads)
		t.join();
	int v;
	EXPECT_EQ(mq_get(q, &v, sizeof(v), 1), 0);
}

TEST(Threads, StartThreadRunsFunctionWithItsArgumentAndNamesIt)
{
	static std::atomic<int> state{0};
	static char name[32];
	static int arg = 42;
	ASSERT_NE(start_thread([](void *arg) {
		set_thread_name("email.%d-long-suffix", 7);
		pthread_getname_np(pthread_self(), name, sizeof(name));
		// Set last, so that once the test sees 42 the name is already filled in. Linux keeps 15
		// characters of a thread name plus the NUL.
		state = *static_cast<int *>(arg);
	}, &arg), 0);
	for (int i = 0; i < 500 && state == 0; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(state, 42);
	EXPECT_STREQ(name, "email.7-long-su");
}

} // namespace
