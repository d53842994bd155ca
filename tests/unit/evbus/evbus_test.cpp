/*
 * Checks the in-process bus end to end: delivery order, payload copies, the size limit, a full
 * queue as seen by the loop thread and by other senders, and interval timers. Each dispatch test
 * subscribes to a topic of its own, publishes, runs the loop on the test's thread until a handler
 * stops it, then compares what the handlers stored. The handlers are captureless lambdas, so they
 * store through `seen` or function-level statics, which the dispatch tests reset first.
 */
#include <cstring>

#include "../log/capture.h"
#include "bus_fixture.h"
#include "platform/evbus/queue_limit.h"

namespace {

std::vector<Seen> seen;

// Reads p[len], one byte past the reported length, so `data` must point to a terminated copy even
// when `len` is 0. Copying by length keeps NUL bytes inside the payload.
void record(const char *who, const char *topic, void *data, unsigned int len)
{
	const char *p = static_cast<const char *>(data);
	seen.push_back({who, topic, std::string(p, len), p[len] == '\0'});
}

using BusDispatch = BusTest;

TEST_F(BusDispatch, HandlersRunInSubscriptionOrderWithTheSamePayload)
{
	seen.clear();
	/* The first handler edits its copy in place, as strtok-style parsers do. */
	evbus_subscribe("t.order", [](const char *t, void *d, unsigned int l) {
		record("first", t, d, l);
		// Overwrites all four bytes, but only after recording them. If the handlers shared one
		// buffer, "second" would record "XXXX".
		memset(d, 'X', l);
	});
	evbus_subscribe("t.order", [](const char *t, void *d, unsigned int l) { record("second", t, d, l); });
	evbus_subscribe("t.order", [](const char *t, void *d, unsigned int l) { record("third", t, d, l); });
	evbus_publish("t.order", "a~b", 4);
	evbus_publish("t.order", "c~d", 4);
	publish_stop();
	run_loop();

	std::vector<std::string> order;
	for (const Seen &s : seen) {
		// c_str() drops the NUL that the four-byte payload ends with; the size check below covers
		// it.
		order.push_back(s.who + ":" + s.payload.c_str());
		EXPECT_EQ(s.topic, "t.order");
		EXPECT_EQ(s.payload.size(), 4u);
	}
	EXPECT_EQ(order, (std::vector<std::string>{"first:a~b", "second:a~b", "third:a~b",
						   "first:c~d", "second:c~d", "third:c~d"}));
}

TEST_F(BusDispatch, HandlerGetsNulTerminatedCopyOfAnyPayload)
{
	const std::string big(EVBUS_MAX_PAYLOAD, 'b');
	const struct {
		const char *name;
		std::string bytes;
	} cases[] = {
		{"empty", ""},
		{"text with its NUL", std::string("abc\0", 4)},
		{"text without NUL", "abc"},
		{"binary", std::string("\xff\x00\x01\x80", 4)},
		{"integer", std::string("\x2a\x00\x00\x00", 4)},
		{"largest", big},
	};
	seen.clear();
	evbus_subscribe("t.payload", [](const char *t, void *d, unsigned int l) { record("h", t, d, l); });
	// The empty case publishes a null pointer with length 0, and its handler must still get a
	// readable, terminated buffer.
	for (const auto &c : cases)
		EXPECT_EQ(evbus_publish("t.payload", c.bytes.empty() ? nullptr : c.bytes.data(),
					c.bytes.size()), 0) << c.name;
	publish_stop();
	run_loop();

	// Must stop the test on a mismatch, since the loop below uses positions in `seen` as indexes
	// into `cases`.
	ASSERT_EQ(seen.size(), std::size(cases));
	for (size_t i = 0; i < seen.size(); i++) {
		EXPECT_EQ(seen[i].payload, cases[i].bytes) << cases[i].name;
		EXPECT_TRUE(seen[i].nul_after) << cases[i].name;
	}
}

TEST_F(BusDispatch, OversizedPublishIsRefused)
{
	seen.clear();
	evbus_subscribe("t.big", [](const char *t, void *d, unsigned int l) { record("h", t, d, l); });
	// One byte over the limit; the "largest" case above shows that the limit itself is accepted.
	// The later "after" must be the only message seen.
	std::vector<char> big(EVBUS_MAX_PAYLOAD + 1, 'x');
	EXPECT_EQ(evbus_publish("t.big", big.data(), big.size()), -1);
	evbus_publish("t.big", "after", 6);
	publish_stop();
	run_loop();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_STREQ(seen[0].payload.c_str(), "after");
}

TEST_F(BusDispatch, MessagesFromAnotherThreadArriveOnceInOrderOnTheLoopThread)
{
	static std::vector<int> got;
	static std::thread::id loop_thread;
	static bool on_other_thread;
	got.clear();
	on_other_thread = false;
	loop_thread = std::this_thread::get_id();
	constexpr int N = 2000;
	evbus_subscribe("t.thread", [](const char *, void *d, unsigned int l) {
		int n;
		ASSERT_EQ(l, sizeof(n));
		memcpy(&n, d, sizeof(n));
		got.push_back(n);
		// `|=` keeps a single call on a wrong thread visible until the final check.
		on_other_thread |= std::this_thread::get_id() != loop_thread;
		if (n == N - 1)
			evbus_stop();
	});
	/* Publishes while the loop runs, not only before. */
	std::thread publisher([] {
		for (int i = 0; i < N; i++)
			evbus_publish("t.thread", &i, sizeof(i));
	});
	run_loop();
	publisher.join();

	ASSERT_EQ(got.size(), size_t(N));
	for (int i = 0; i < N; i++)
		ASSERT_EQ(got[i], i);
	EXPECT_FALSE(on_other_thread);
}

/*
 * The loop thread cannot wait for room in the queue of arrived messages (it
 * would wait for itself): what it sends itself beyond the bound is dropped,
 * each with an error line and the count so far; the messages before stay.
 */
TEST_F(BusDispatch, LoopThreadsOwnMessagesBeyondTheBoundAreDroppedAndCounted)
{
	static std::vector<int> got;
	got.clear();
	const int n = int(evbus::QUEUE_LIMIT);
	evbus_subscribe("t.bound", [](const char *, void *d, unsigned int) {
		int i;
		memcpy(&i, d, sizeof(i));
		got.push_back(i);
		if (i == int(evbus::QUEUE_LIMIT) - 1)
			evbus_stop();
	});
	// The counter runs for the whole process, so the test compares differences: with 5 dropped
	// before, the log must count 6, 7 and 8.
	unsigned long before = evbus_dropped_messages();
	std::string log;
	{
		StdoutCapture out(testing::TempDir() + "evbus_bound.log");
		// Nothing drains the queue before run_loop(), so messages 0 to n-1 fill it and n, n+1 and
		// n+2 are dropped. The handler therefore stops the loop at n-1, the last one kept.
		for (int i = 0; i < n + 3; i++)
			evbus_publish("t.bound", &i, sizeof(i));
		log = out.text();
	}
	run_loop();

	EXPECT_EQ(evbus_dropped_messages() - before, 3u);
	ASSERT_EQ(got.size(), size_t(n));
	for (int i = 0; i < n; i++)
		ASSERT_EQ(got[i], i);
	for (unsigned long k = 1; k <= 3; k++)
		EXPECT_NE(log.find("dropped message on t.bound (" + std::to_string(before + k) + " dropped)"),
			  std::string::npos) << log;
}

/* Any other sender waits while the queue is full, and nothing is lost. */
TEST_F(BusDispatch, OtherSendersWaitForRoomWhileAHandlerBlocks)
{
	static std::mutex m;
	static std::condition_variable cv;
	static bool blocked, released;
	static std::vector<int> got;
	static std::atomic<int> sent;
	blocked = released = false;
	got.clear();
	sent = 0;
	constexpr int total = int(evbus::QUEUE_LIMIT) + 100;
	evbus_subscribe("t.hold", [](const char *, void *d, unsigned int) {
		int i;
		memcpy(&i, d, sizeof(i));
		if (i == 0) {
			std::unique_lock<std::mutex> g(m);
			blocked = true;
			cv.notify_all();
			// Waiting gives up `m`, which the sender and the releaser need while this handler
			// holds up the loop.
			cv.wait(g, [] { return released; });
		}
		got.push_back(i);
		if (i == total - 1)
			evbus_stop();
	});
	unsigned long dropped = evbus_dropped_messages();
	/* The handler blocks on the first message, taken alone; the rest follow. */
	std::thread sender([] {
		for (int i = 0; i < total; i++, sent++) {
			evbus_publish("t.hold", &i, sizeof(i));
			// Holds the sender after message 0 until the handler has taken it, so that it no
			// longer fills a place in the queue. `blocked` stays true, so later rounds pass at
			// once. With a limit of 10, messages 1 to 10 then fill the queue, `sent` reaches 11
			// and the publish of message 11 waits.
			std::unique_lock<std::mutex> g(m);
			cv.wait(g, [] { return blocked; });
		}
	});
	std::thread releaser([] {
		auto held_up = [] { return sent > int(evbus::QUEUE_LIMIT); };
		// Waits at most about 5 seconds, within the 10 of the loop's watchdog. The further 100 ms
		// give a sender that does not wait time to overrun the expected count.
		for (int i = 0; i < 500 && !held_up(); i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		// EXPECT rather than ASSERT: returning here would leave `released` false and the handler
		// waiting for ever.
		EXPECT_EQ(sent, int(evbus::QUEUE_LIMIT) + 1) << "the one taken and a full queue, no more";
		std::lock_guard<std::mutex> g(m);
		released = true;
		cv.notify_all();
	});
	run_loop();
	sender.join();
	releaser.join();

	EXPECT_EQ(evbus_dropped_messages(), dropped);
	ASSERT_EQ(got.size(), size_t(total));
	for (int i = 0; i < total; i++)
		ASSERT_EQ(got[i], i);
}

using BusTimers = BusTest;

TEST_F(BusTimers, IntervalHandlerRunsRepeatedlyWithItsArgumentAndNotEarly)
{
	struct Ticks {
		int count = 0;
		bool args_ok = true;
	};
	// Static, because the timer is given its address and nothing here cancels the timer.
	static Ticks ticks;
	auto start = std::chrono::steady_clock::now();
	evbus_set_interval(0.05, [](const char *topic, void *arg, unsigned int len) {
		auto *t = static_cast<Ticks *>(arg);
		t->args_ok &= topic == nullptr && len == 0;
		if (++t->count == 3)
			evbus_stop();
	}, &ticks);
	run_loop();
	EXPECT_EQ(ticks.count, 3);
	EXPECT_TRUE(ticks.args_ok);
	// Three intervals of 50 ms make 150 ms, counted from before the timer was set. There is no
	// upper bound, so a slow machine does not fail the test.
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(BusTimers, RefusesNonPositiveInterval)
{
	auto h = [](const char *, void *, unsigned int) {};
	EXPECT_EQ(evbus_set_interval(0, h, nullptr), -1);
	EXPECT_EQ(evbus_set_interval(-1.5, h, nullptr), -1);
	// Here the interval is valid and the missing handler is the reason for the refusal.
	EXPECT_EQ(evbus_set_interval(1.5, nullptr, nullptr), -1);
}

} // namespace
