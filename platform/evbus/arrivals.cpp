#include "platform/evbus/arrivals.h"

#include <cstring>

namespace evbus {

namespace {

/* Each message: this head, the topic and a NUL, the payload and a NUL. */
struct Head {
	size_t topic_len;
	size_t len;
	bool from_peer;
};

/* What a buffer may keep between batches: a few hundred bus messages. */
constexpr size_t KEPT_CAPACITY = 256 * 1024;

} // namespace

void Arrivals::add(std::string_view topic, const void *data, size_t len, bool from_peer)
{
	Head head{topic.size(), len, from_peer};
	size_t at = bytes_.size();
	bytes_.resize(at + sizeof(head) + topic.size() + 1 + len + 1);
	char *p = bytes_.data() + at;
	memcpy(p, &head, sizeof(head));
	p += sizeof(head);
	memcpy(p, topic.data(), topic.size());
	p += topic.size();
	*p++ = '\0';
	if (len)
		memcpy(p, data, len);
	p[len] = '\0';
	count_++;
}

Arrivals::Message Arrivals::message_at(size_t &at)
{
	Head head;
	char *p = bytes_.data() + at;
	memcpy(&head, p, sizeof(head));
	p += sizeof(head);
	Message m{{p, head.topic_len}, p + head.topic_len + 1, head.len, head.from_peer};
	at += sizeof(head) + head.topic_len + 1 + head.len + 1;
	return m;
}

void Arrivals::swap(Arrivals &other)
{
	bytes_.swap(other.bytes_);
	std::swap(count_, other.count_);
}

void Arrivals::clear()
{
	if (bytes_.capacity() > KEPT_CAPACITY)
		std::vector<char>().swap(bytes_);
	bytes_.clear();
	count_ = 0;
}

} // namespace evbus
