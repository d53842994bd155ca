/*
 * Inside of the message bus: the transport that carries messages between
 * processes (MQTT through the device's broker, or in-process for unit tests)
 * and the entry through which it hands arriving messages to the loop.
 */
#ifndef EVBUS_TRANSPORT_H
#define EVBUS_TRANSPORT_H

#include <cstddef>
#include <memory>
#include <string>

#include "evbus.h"

namespace evbus {

/* Bus payloads are short texts and two 4-byte integers: 64 KiB is ample. */
constexpr size_t MAX_PAYLOAD = EVBUS_MAX_PAYLOAD;

class Transport {
public:
	virtual ~Transport() = default;
	/* Sends one message (QoS 1); false when it was refused. Any thread. */
	virtual bool publish(const std::string &topic, const void *data, size_t len) = 0;
	/* Subscribes a topic filter, now and again after every reconnect. */
	virtual bool subscribe(const std::string &filter) = 0;
	/* The loop took a queue that had no room (see loop_has_room()); loop thread. */
	virtual void room_made() {}
	/* The loop runs a handler, and it returned: what it published may leave together. */
	virtual void handler_starts() {}
	virtual void handler_ends() {}
};

/* The MQTT transport to the device's broker; nullptr when it cannot be set up. */
std::unique_ptr<Transport> make_mqtt_transport();
std::unique_ptr<Transport> make_inproc_transport();

/*
 * Hands a message that arrived on `topic` (an MQTT topic) to the loop; any
 * thread. With `more_follow` the loop is not woken for it: the caller
 * delivers more at once and then calls wake_loop(). A full queue holds up
 * the caller until the loop takes it.
 */
void deliver_message(const char *topic, const void *data, size_t len, bool more_follow = false);
/*
 * Whether the loop's queue has room for another message. When it has not,
 * the loop is woken and calls the transport's room_made() once it took the
 * queue.
 */
bool loop_has_room();
/* Wakes the loop for the messages delivered with `more_follow`. */
void wake_loop();
/* Publishes on an MQTT topic through the process's transport. */
bool send_message(const std::string &topic, const void *data, size_t len);

} // namespace evbus

#endif
