/*
 * Talks to the broker through the mosquitto command line tools. Each publish runs mosquitto_pub
 * once, while a recorder keeps one mosquitto_sub running that logs a line per message: the topic,
 * then the payload in hex. Queries read that log afresh each time, so a recorder holds no messages
 * in memory. The broker must be up before either is used.
 */
#include "bus.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

const char kProbe[] = "test/recorder/ready";

// "4100" becomes 'A' and a NUL. An odd last digit is dropped.
std::string from_hex(const std::string &hex)
{
	std::string bytes;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	return bytes;
}

} // namespace

void bus_publish(const std::string &topic, const std::string &payload)
{
	// -s cannot send zero bytes; -n can.
	std::string cmd = "mosquitto_pub -q 1 -t '" + topic + "' " + (payload.empty() ? "-n" : "-s");
	FILE *p = popen(cmd.c_str(), "w");
	if (!p)
		throw std::runtime_error("cannot run mosquitto_pub");
	fwrite(payload.data(), 1, payload.size(), p);
	// pclose waits for mosquitto_pub to end, so at QoS 1 the broker has taken the message when
	// this returns.
	if (pclose(p) != 0)
		throw std::runtime_error("mosquitto_pub failed on " + topic);
}

void bus_publish_text(const std::string &topic, const std::string &text)
{
	// The NUL is built by count, since appending the literal "\0" would add nothing.
	bus_publish(topic, text + std::string(1, '\0'));
}

void bus_publish_int(const std::string &topic, int value)
{
	bus_publish(topic, std::string(reinterpret_cast<const char *>(&value), sizeof(value)));
}

// The filter must match kProbe, as the default does, or the wait below runs out and throws.
BusRecorder::BusRecorder(const DeviceRoot &root, const std::string &filter)
{
	static int n;
	log_ = root.host("/var/bus" + std::to_string(n++) + ".log");
	sub_ = std::make_unique<Process>(
		std::vector<std::string>{"mosquitto_sub", "-q", "1", "-t", filter, "-F", "%t %x"}, log_);
	// Subscribed once its own probe comes back.
	if (!eventually([&] {
		    // Sent again on each try, because a message published before the subscription is lost.
		    bus_publish(kProbe, "");
		    return !on(kProbe).empty();
	    }, std::chrono::seconds(10)))
		throw std::runtime_error("bus recorder did not subscribe");
}

std::vector<BusMessage> BusRecorder::all() const
{
	std::vector<BusMessage> out;
	std::ifstream in(log_);
	std::string line;
	while (std::getline(in, line)) {
		size_t sp = line.find(' ');
		BusMessage m;
		m.topic = line.substr(0, sp);
		m.payload = sp == std::string::npos ? "" : from_hex(line.substr(sp + 1));
		out.push_back(m);
	}
	return out;
}

std::vector<BusMessage> BusRecorder::messages() const
{
	std::vector<BusMessage> out;
	for (auto &m : all())
		if (m.topic != kProbe)
			out.push_back(m);
	return out;
}

std::vector<BusMessage> BusRecorder::on(const std::string &topic) const
{
	std::vector<BusMessage> out;
	for (auto &m : all())
		if (m.topic == topic)
			out.push_back(m);
	return out;
}

// Counts from the start of the recording, not from this call.
bool BusRecorder::wait_for(const std::string &topic, size_t count, std::chrono::milliseconds timeout) const
{
	return eventually([&] { return on(topic).size() >= count; }, timeout);
}

} // namespace testsupport
