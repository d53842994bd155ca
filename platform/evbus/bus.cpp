/*
 * The bus loop: handler table, the queue of arrived messages and the one
 * thread that runs every handler and interval handler.
 *
 * The queue holds at most QUEUE_LIMIT messages, besides the batch the loop
 * has taken. A full queue holds up the thread that delivers. The MQTT
 * network thread delivers a batch and reads no more until the loop has
 * handled it (loop_idle()), so it never waits here and keeps sending what
 * the loop publishes meanwhile: the broker keeps the rest of a QoS 1 stream
 * until the loop catches up.
 * Only the loop thread itself cannot wait (it would wait for itself): what
 * it sends itself in-process beyond the bound is dropped, with an error line
 * and a count.
 *
 * Waking the loop costs the deliverer a system call and the loop a switch,
 * more than handing over one message: a deliverer that knows more messages
 * follow at once queues them without a wake and wakes the loop once after
 * the last (wake_loop()); a full queue always wakes it.
 */
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "evbus.h"
#include "platform/evbus/arrivals.h"
#include "platform/evbus/evbus_inproc.h"
#include "platform/evbus/mesh.h"
#include "platform/evbus/queue_limit.h"
#include "platform/evbus/timers.h"
#include "platform/evbus/transport.h"
#include "prod_common_debug.h"
#include "sysutil.h"

namespace evbus {

namespace {

struct Bus {
	std::mutex lock;
	std::condition_variable wake;
	std::condition_variable room;	/* the loop took the queue */
	Arrivals queue;
	Timers timers;
	bool stop = false;
	/* The loop's, and before it runs, the one that subscribes the handlers. */
	std::thread::id loop_thread;
	bool holding_back = false;	/* a deliverer waits for room; logged once */
	bool handling = false;	/* the loop runs the handlers of a batch it took */
	unsigned long dropped = 0;

	/* Apart from the queue's lock, so that a lookup never holds up a deliverer. */
	std::mutex handlers_lock;
	std::map<std::string, std::vector<evbus_handler_t>, std::less<>> handlers;

	std::mutex transport_lock;
	std::unique_ptr<Transport> transport;
	bool inproc = false;
	bool transport_failed = false;
};

/* Never destroyed: the transport's thread may deliver until the process is gone. */
Bus &bus()
{
	static Bus *b = new Bus;
	return *b;
}

Transport *transport()
{
	Bus &b = bus();
	std::lock_guard<std::mutex> g(b.transport_lock);
	if (!b.transport && !b.transport_failed) {
		b.transport = b.inproc ? make_inproc_transport() : make_mqtt_transport();
		b.transport_failed = !b.transport;
	}
	return b.transport.get();
}

/* One handler's run on the loop, as the transport sees it. */
class HandlerRun {
public:
	explicit HandlerRun(Transport *t) : t_(t) { t_->handler_starts(); }
	~HandlerRun() { t_->handler_ends(); }
	HandlerRun(const HandlerRun &) = delete;
	HandlerRun &operator=(const HandlerRun &) = delete;

private:
	Transport *t_;
};

/* Runs the handlers of one message; `handlers` and `copy` keep their room across calls. */
void dispatch(Transport *t, const Arrivals::Message &m, std::vector<evbus_handler_t> &handlers,
	      std::vector<char> &copy)
{
	{
		Bus &b = bus();
		std::lock_guard<std::mutex> g(b.handlers_lock);
		auto it = b.handlers.find(m.topic);
		if (it == b.handlers.end())
			return;
		handlers.assign(it->second.begin(), it->second.end());
	}
	mesh::DispatchScope scope(m.from_peer, m.topic, m.data, m.len);
	/* Each handler gets its own copy: one that edits the text in place
	 * must not change what the next one reads. */
	for (evbus_handler_t h : handlers) {
		copy.assign(m.data, m.data + m.len + 1);
		HandlerRun run(t);
		h(m.topic.data(), copy.data(), m.len);
	}
}

/* A deliverer finds the queue full: the loop must take it. Bus lock held. */
void hold_back(Bus &b)
{
	if (!b.holding_back)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus",
			   "%zu messages wait for the loop, holding back the rest", QUEUE_LIMIT);
	b.holding_back = true;
	b.wake.notify_one();
}

void run_due_timers(Transport *t)
{
	std::vector<Timers::Due> due;
	{
		Bus &b = bus();
		std::lock_guard<std::mutex> g(b.lock);
		due = b.timers.take_due(Timers::clock::now());
	}
	for (const Timers::Due &d : due) {
		HandlerRun run(t);
		d.handler(nullptr, d.arg, 0);
	}
}

} // namespace

void deliver_message(const char *topic, const void *data, size_t len, bool more_follow)
{
	if (len > MAX_PAYLOAD) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus",
			   "dropped message of %zu bytes on %s (limit %zu)", len, topic, MAX_PAYLOAD);
		return;
	}
	std::string_view name = topic, node, inner;
	bool from_peer = mesh::split_topic(name, node, inner);
	if (from_peer) {
		if (node == mesh::node_id())
			return;
		name = inner;
	}

	Bus &b = bus();
	std::unique_lock<std::mutex> g(b.lock);
	if (b.queue.size() >= QUEUE_LIMIT) {
		if (std::this_thread::get_id() == b.loop_thread) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus",
				   "%zu messages wait for the loop, dropped message on %.*s (%lu dropped)",
				   QUEUE_LIMIT, int(name.size()), name.data(), ++b.dropped);
			return;
		}
		hold_back(b);
		b.room.wait(g, [&b] { return b.queue.size() < QUEUE_LIMIT; });
	}
	b.queue.add(name, data, len, from_peer);
	if (!more_follow)
		b.wake.notify_one();
}

bool loop_idle()
{
	Bus &b = bus();
	std::lock_guard<std::mutex> g(b.lock);
	return b.queue.empty() && !b.handling;
}

void wake_loop()
{
	Bus &b = bus();
	std::lock_guard<std::mutex> g(b.lock);
	if (!b.queue.empty())
		b.wake.notify_one();
}

bool send_message(const std::string &topic, const void *data, size_t len)
{
	if (len > MAX_PAYLOAD) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus",
			   "refused message of %zu bytes on %s (limit %zu)", len, topic.c_str(),
			   MAX_PAYLOAD);
		return false;
	}
	if (len && !data)
		return false;
	Transport *t = transport();
	return t && t->publish(topic, data, len);
}

} // namespace evbus

using namespace evbus;

int evbus_subscribe(const char *topic, evbus_handler_t handler)
{
	if (!topic || !*topic || !handler)
		return -1;
	Transport *t = transport();
	if (!t)
		return -1;
	bool first;
	{
		Bus &b = bus();
		std::lock_guard<std::mutex> g(b.lock);
		if (b.loop_thread == std::thread::id())
			b.loop_thread = std::this_thread::get_id();
	}
	{
		Bus &b = bus();
		std::lock_guard<std::mutex> g(b.handlers_lock);
		auto &list = b.handlers[topic];
		first = list.empty();
		list.push_back(handler);
	}
	if (first && !(t->subscribe(topic) && t->subscribe(mesh::filter_of(topic))))
		return -1;
	return 0;
}

int evbus_publish(const char *topic, const void *data, unsigned int len)
{
	if (!topic || !*topic)
		return -1;
	return send_message(topic, data, len) ? 0 : -1;
}

int evbus_set_interval(double seconds, evtimer_handler_t handler, void *arg)
{
	double scale = get_clock_scale();
	if (!(seconds > 0) || !handler)
		return -1;
	if (!(scale > 0))
		scale = 1;
	auto interval = std::chrono::duration_cast<Timers::clock::duration>(
		std::chrono::duration<double>(seconds / scale));
	Bus &b = bus();
	std::lock_guard<std::mutex> g(b.lock);
	b.timers.add(interval, handler, arg);
	b.wake.notify_one();
	return 0;
}

int evbus_run(void)
{
	Transport *t = transport();
	if (!t)
		return -1;
	Bus &b = bus();
	Arrivals batch;
	std::vector<evbus_handler_t> handlers;
	std::vector<char> copy;
	std::unique_lock<std::mutex> g(b.lock);
	b.loop_thread = std::this_thread::get_id();
	while (!b.stop) {
		if (b.queue.empty()) {
			b.holding_back = false;
			auto deadline = b.timers.next_deadline();
			if (deadline == Timers::clock::time_point::max())
				b.wake.wait(g);
			else
				b.wake.wait_until(g, deadline);
		}
		batch.swap(b.queue);
		b.room.notify_all();
		b.handling = !batch.empty();
		g.unlock();
		if (!batch.empty()) {
			batch.each([&](const Arrivals::Message &m) { dispatch(t, m, handlers, copy); });
			batch.clear();
			g.lock();
			b.handling = false;
			bool idle = b.queue.empty();
			g.unlock();
			if (idle)
				t->loop_went_idle();
		}
		run_due_timers(t);
		g.lock();
	}
	b.stop = false;
	return 0;
}

void evbus_use_inproc(void)
{
	Bus &b = bus();
	std::lock_guard<std::mutex> g(b.transport_lock);
	if (!b.transport)
		b.inproc = true;
}

unsigned long evbus_dropped_messages(void)
{
	Bus &b = bus();
	std::lock_guard<std::mutex> g(b.lock);
	return b.dropped;
}

void evbus_stop(void)
{
	Bus &b = bus();
	std::lock_guard<std::mutex> g(b.lock);
	b.stop = true;
	b.wake.notify_one();
}
