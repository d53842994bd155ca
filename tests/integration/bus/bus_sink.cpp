/*
 * Subscriber process of the bus integration tests:
 * usage bus_sink [--tick] [--publish TOPIC] [--count FILE] TOPIC...
 * Each topic gets two handlers, "A" then "B", each printing one line per call:
 * "<handler> <topic> <len> <nul|nonul> <payload, non-printable bytes as \xNN>".
 * Handlers of topics ending in ".fwd" also forward to the mesh.
 * --publish sends "first" on TOPIC before the loop runs; a message on
 * "bus.test.relay" sends "relayed" on the topic it names. Both print
 * "publish <topic> <result>". A message on "bus.test.hold" holds up the loop
 * for the milliseconds it names, as a handler that blocks, and then sends
 * "held" on "bus.test.held".
 * A message on "bus.test.echo" is sent again, quietly, on "bus.test.echoed";
 * "count" instead prints "counted <n>", the lines of FILE at that moment.
 * A message on "bus.test.burst" naming n sends "b0" .. "b<n-1>" on
 * "bus.test.burst.out" from that one handler, then prints "burst <failures>".
 * A 0.1-second timer publishes "tick <n>" to this process itself; the first
 * one back prints "ready", and with --tick every one prints "tick <n>".
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "evbus.h"

namespace {

bool print_ticks;

void print_call(const char *who, const char *topic, void *data, unsigned int len)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	std::string text;
	for (unsigned int i = 0; i < len && i < 64; i++) {
		char esc[5];
		if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '\\')
			text += char(p[i]);
		else
			text += (snprintf(esc, sizeof(esc), "\\x%02x", p[i]), esc);
	}
	printf("%s %s %u %s %s\n", who, topic, len, p[len] == '\0' ? "nul" : "nonul", text.c_str());
	fflush(stdout);
	size_t tlen = strlen(topic);
	if (tlen > 4 && strcmp(topic + tlen - 4, ".fwd") == 0 && who[0] == 'A')
		mesh_sync_msg(topic, data, len);
}

void handler_a(const char *topic, void *data, unsigned int len)
{
	print_call("A", topic, data, len);
}

void handler_b(const char *topic, void *data, unsigned int len)
{
	print_call("B", topic, data, len);
}

void publish_text(const char *topic, const char *text)
{
	int rc = evbus_publish(topic, text, strlen(text) + 1);
	printf("publish %s %d\n", topic, rc);
	fflush(stdout);
}

void relay(const char *, void *data, unsigned int)
{
	publish_text(static_cast<char *>(data), "relayed");
}

void hold(const char *, void *data, unsigned int)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(atoi(static_cast<char *>(data))));
	publish_text("bus.test.held", "held");
}

const char *count_file;

void echo(const char *, void *data, unsigned int len)
{
	if (strcmp(static_cast<char *>(data), "count") != 0) {
		evbus_publish("bus.test.echoed", data, len);
		return;
	}
	unsigned lines = 0;
	if (FILE *f = count_file ? fopen(count_file, "r") : nullptr) {
		for (int c; (c = getc(f)) != EOF;)
			lines += c == '\n';
		fclose(f);
	}
	printf("counted %u\n", lines);
	fflush(stdout);
}

void burst(const char *, void *data, unsigned int)
{
	int n = atoi(static_cast<char *>(data)), failed = 0;
	for (int i = 0; i < n; i++) {
		std::string text = "b" + std::to_string(i);
		failed += evbus_publish("bus.test.burst.out", text.c_str(), text.size()) != 0;
	}
	printf("burst %d\n", failed);
	fflush(stdout);
}

void on_tick(const char *, void *data, unsigned int)
{
	static bool ready;
	if (!ready)
		printf("ready\n");
	ready = true;
	if (print_ticks)
		printf("%s\n", static_cast<char *>(data));
	fflush(stdout);
}

void send_tick(const char *, void *, unsigned int)
{
	static unsigned n;
	char text[32];
	int len = snprintf(text, sizeof(text), "tick %u", n++);
	evbus_publish("bus.sink.tick", text, len + 1);
}

} // namespace

int main(int argc, char **argv)
{
	int i = 1;
	if (i < argc && strcmp(argv[i], "--tick") == 0) {
		print_ticks = true;
		i++;
	}
	if (i + 1 < argc && strcmp(argv[i], "--publish") == 0) {
		publish_text(argv[i + 1], "first");
		i += 2;
	}
	if (i + 1 < argc && strcmp(argv[i], "--count") == 0) {
		count_file = argv[i + 1];
		i += 2;
	}
	for (; i < argc; i++) {
		evbus_subscribe(argv[i], handler_a);
		evbus_subscribe(argv[i], handler_b);
	}
	evbus_subscribe("bus.sink.tick", on_tick);
	evbus_subscribe("bus.test.relay", relay);
	evbus_subscribe("bus.test.hold", hold);
	evbus_subscribe("bus.test.echo", echo);
	evbus_subscribe("bus.test.burst", burst);
	evbus_set_interval(0.1, send_tick, nullptr);
	return evbus_run();
}
