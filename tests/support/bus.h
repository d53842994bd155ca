/*
 * The device's bus seen from a test: publish any bytes on a topic, and record
 * everything published, in order, with exact payloads.
 */
#ifndef TESTSUPPORT_BUS_H
#define TESTSUPPORT_BUS_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device.h"

namespace testsupport {

struct BusMessage {
	std::string topic;
	std::string payload;	/* exact bytes, a trailing NUL included */
	/* The payload as text, up to its first NUL. */
	std::string text() const { return std::string(payload.c_str()); }
};

/* Publishes `payload` exactly (QoS 1) through mosquitto_pub. */
void bus_publish(const std::string &topic, const std::string &payload);
/* Publishes text with its terminating NUL, as the firmware's services do. */
void bus_publish_text(const std::string &topic, const std::string &text);
/* Publishes a 4-byte int in host byte order. */
void bus_publish_int(const std::string &topic, int value);

/* Records every message on the broker from its start on. */
class BusRecorder {
public:
	explicit BusRecorder(const DeviceRoot &root, const std::string &filter = "#");
	std::vector<BusMessage> messages() const;
	/* Messages on one topic, in order. */
	std::vector<BusMessage> on(const std::string &topic) const;
	/* Waits until at least `count` messages arrived on `topic`. */
	bool wait_for(const std::string &topic, size_t count = 1,
		      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
	std::vector<BusMessage> all() const;

	std::string log_;
	std::unique_ptr<Process> sub_;
};

} // namespace testsupport

#endif
