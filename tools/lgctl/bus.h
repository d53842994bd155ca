/* Announcing changes to the daemon as the web server does: messages on the device's broker. */
#ifndef LGCTL_BUS_H
#define LGCTL_BUS_H

#include <string>
#include <vector>

namespace lgctl {

struct BusMessage {
	std::string topic;
	std::string payload;	/* the exact bytes sent */
};

/* Text with its terminating NUL, as the firmware's services publish it. */
BusMessage text_message(const std::string &topic, const std::string &text);
/* A 4-byte int in host byte order (the account topics' row ids). */
BusMessage int_message(const std::string &topic, int value);

/*
 * Publishes the messages in order (QoS 1) on the broker at
 * 127.0.0.1:1883 and waits until it has them all; false with the reason in
 * `error` when that does not happen within `timeout_s`.
 */
bool publish(const std::vector<BusMessage> &messages, int timeout_s, std::string *error);

} // namespace lgctl

#endif
