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
	/* The loop has handled every message delivered to it (see loop_idle()); loop thread. */
	virtual void loop_went_idle() {}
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
 * Whether the loop has handled every message delivered to it and runs no
 * handler of one. When it becomes so, it calls the transport's
 * loop_went_idle().
 */
bool loop_idle();
/* Wakes the loop for the messages delivered with `more_follow`. */
void wake_loop();
/* Publishes on an MQTT topic through the process's transport. */
bool send_message(const std::string &topic, const void *data, size_t len);

} // namespace evbus

#endif
