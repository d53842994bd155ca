#include "evbus.h"
#include "lychgate/main.h"

namespace {

struct topic_sub {
	const char *topic;
	evbus_handler_t handler;
};

// The daemon's own topics, subscribed after start-up in this order; a topic
// listed twice has both handlers run, the earlier row first. The portal's
// topics are subscribed by the portal side during initialize().
const topic_sub session_topics[] = {
	{nullptr, nullptr},
};

} // namespace

void subscribe_session_topics(void)
{
	for (const topic_sub *t = session_topics; t->topic; t++)
		evbus_subscribe(t->topic, t->handler);
}
