/*
 * Messages that arrived for the bus loop, in arrival order, packed into one
 * buffer: the network thread appends, the loop swaps the whole lot out and
 * walks it. The buffer keeps its capacity across batches, so a stream of
 * messages costs no allocation per message. Not locked: the bus lock guards
 * the one being filled.
 */
#ifndef EVBUS_ARRIVALS_H
#define EVBUS_ARRIVALS_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace evbus {

class Arrivals {
public:
	struct Message {
		std::string_view topic;	/* NUL-terminated in the buffer */
		char *data;		/* `len` bytes and a NUL after them */
		size_t len;
		bool from_peer;
	};

	void add(std::string_view topic, const void *data, size_t len, bool from_peer);
	size_t size() const { return count_; }
	bool empty() const { return count_ == 0; }
	void swap(Arrivals &other);
	/* Empties it; a buffer grown by a burst of big messages is given back. */
	void clear();

	template <class F> void each(F f)
	{
		for (size_t at = 0; at < bytes_.size();)
			f(message_at(at));
	}

private:
	Message message_at(size_t &at);

	std::vector<char> bytes_;
	size_t count_ = 0;
};

} // namespace evbus

#endif
