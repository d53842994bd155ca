/* Job queues between the bus loop and worker threads. */
#include "msg_queue.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/evbus/queue_limit.h"

namespace evbus {

namespace {

struct Queues {
	std::mutex lock;
	std::map<int, std::deque<std::vector<char>>> queues;
};

Queues &queues()
{
	static Queues *q = new Queues;
	return *q;
}

} // namespace

} // namespace evbus

int mq_put(int qid, const void *data, unsigned int len, int)
{
	/* An empty message could not be told from an empty queue. */
	if (!data || !len)
		return 0;
	const char *bytes = static_cast<const char *>(data);
	evbus::Queues &q = evbus::queues();
	std::lock_guard<std::mutex> g(q.lock);
	try {
		auto &queue = q.queues[qid];
		if (queue.size() >= evbus::QUEUE_LIMIT)
			return 0;
		queue.emplace_back(bytes, bytes + len);
	} catch (const std::bad_alloc &) {
		return 0;	// no exception crosses into the daemons
	}
	return 1;
}

int mq_get(int qid, void *buf, unsigned int size, int)
{
	std::vector<char> msg;
	{
		evbus::Queues &q = evbus::queues();
		std::lock_guard<std::mutex> g(q.lock);
		auto it = q.queues.find(qid);
		if (it == q.queues.end() || it->second.empty())
			return 0;
		msg = std::move(it->second.front());
		it->second.pop_front();
	}
	size_t n = std::min<size_t>(size, msg.size());
	if (n)
		memcpy(buf, msg.data(), n);
	return static_cast<int>(n);
}
