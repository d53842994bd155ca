/*
 * MQTT transport: one libmosquitto client per process on the device's broker
 * (127.0.0.1:1883; EVBUS_PORT overrides the port for tests and benchmarks).
 * A network thread of ours runs libmosquitto and reconnects every second
 * while the broker is away; arriving messages go to the bus loop, which
 * alone runs handlers.
 *
 * The session is persistent: the client id is the process name, fixed
 * across reconnects and restarts (each device has a broker of its own, and
 * its daemons are single instances), clean start is off and the session
 * never expires (MQTT 5, for the no-local subscriptions of the mesh filters). The broker
 * keeps the session's QoS 1 subscriptions and the messages queued for it
 * while we are away, and its persistence file keeps both across a broker
 * restart. Every connect still subscribes all topics again, so a broker that
 * lost its state serves us too. Publications made while the broker is away
 * wait in libmosquitto's queue, which keeps a QoS 1 message it could not send
 * and sends the queue in order after the reconnect; up to MAX_OFFLINE of them
 * wait, more are refused.
 */
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <thread>

#include "platform/evbus/transport.h"
#include "prod_common_debug.h"

namespace evbus {

namespace {

constexpr int QOS = 1;
constexpr int KEEPALIVE_S = 10;
constexpr int MAX_OFFLINE = 10000;
constexpr auto RECONNECT_DELAY = std::chrono::seconds(1);
/* Longest a network wait of the thread lasts, so publishes never sit idle. */
constexpr int LOOP_TIMEOUT_MS = 1000;
/* Most messages of a stream handed to the bus loop with one wake. */
constexpr int WAKE_BATCH = 64;
/* How long a process that exits waits for the broker to take its messages. */
constexpr auto EXIT_FLUSH = std::chrono::seconds(2);

/* 1883 unless EVBUS_PORT names another port; 0 when it is set to no port. */
int broker_port()
{
	const char *env = getenv("EVBUS_PORT");
	if (!env || !*env)
		return 1883;
	char *end = nullptr;
	long port = strtol(env, &end, 10);
	return end != env && !*end && port > 0 && port < 65536 ? static_cast<int>(port) : 0;
}

class MqttTransport : public Transport {
public:
	bool start();
	bool publish(const std::string &topic, const void *data, size_t len) override;
	bool subscribe(const std::string &filter, bool others_only) override;
	/* Waits, bounded, until the broker acknowledged every publication. */
	void flush();

private:
	int connect(int port);
	void run_network(int port);
	void cork(bool on);

	static void on_connect(mosquitto *, void *obj, int rc);
	static void on_disconnect(mosquitto *, void *obj, int rc);
	static void on_publish(mosquitto *, void *obj, int mid);
	static void on_message(mosquitto *, void *obj, const mosquitto_message *msg);

	std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> mosq_{nullptr, mosquitto_destroy};
	std::mutex lock_;
	std::mutex connect_lock_;	/* taken before lock_ */
	std::map<std::string, bool> filters_;	/* filter, others only */
	bool connected_ = false;
	std::atomic<int> unacked_{0};	/* handed to libmosquitto, not yet acknowledged */
	/* The network thread's own: messages it delivered, and those of them the loop was not woken for. */
	unsigned arrived_ = 0;
	int unwoken_ = 0;
	bool corked_ = false;	/* acknowledgements of a stream wait for its batch */
};

MqttTransport *the_transport;

void flush_at_exit()
{
	the_transport->flush();
}

bool MqttTransport::start()
{
	mosquitto_lib_init();
	mosq_.reset(mosquitto_new(get_self_pname(), false, this));
	if (!mosq_) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "mosquitto_new failed");
		return false;
	}
	mosquitto_connect_callback_set(mosq_.get(), on_connect);
	mosquitto_disconnect_callback_set(mosq_.get(), on_disconnect);
	mosquitto_publish_callback_set(mosq_.get(), on_publish);
	mosquitto_message_callback_set(mosq_.get(), on_message);
	mosquitto_threaded_set(mosq_.get(), true);
	mosquitto_int_option(mosq_.get(), MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
	/* The broker keeps the rest of a stream while the loop is behind, not a window of 20. */
	mosquitto_int_option(mosq_.get(), MOSQ_OPT_RECEIVE_MAXIMUM, 65535);
	// A bus message is one small packet that someone waits for: Nagle's delay
	// would hold each one back until the previous one is acknowledged.
	mosquitto_int_option(mosq_.get(), MOSQ_OPT_TCP_NODELAY, 1);

	std::thread(&MqttTransport::run_network, this, broker_port()).detach();
	return true;
}

/*
 * Every connect asks for a session that outlives the connection. A publish
 * made while libmosquitto opens the socket could go out before the CONNECT,
 * and the broker drops a client whose first packet is none: publishes wait
 * until it is queued.
 */
int MqttTransport::connect(int port)
{
	std::lock_guard<std::mutex> g(connect_lock_);
	mosquitto_property *props = nullptr;
	int rc = mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, UINT32_MAX);
	if (rc == MOSQ_ERR_SUCCESS)
		rc = mosquitto_connect_bind_v5(mosq_.get(), "127.0.0.1", port, KEEPALIVE_S, nullptr, props);
	mosquitto_property_free_all(&props);
	return rc;
}

void MqttTransport::run_network(int port)
{
	pthread_setname_np(pthread_self(), "evbus");
	int rc = connect(port);
	if (rc != MOSQ_ERR_SUCCESS)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus",
			   "broker 127.0.0.1:%d not reachable (%s), retrying", port,
			   rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
	for (;;) {
		if (rc != MOSQ_ERR_SUCCESS) {
			if (unwoken_)
				wake_loop();
			unwoken_ = 0;
			corked_ = false;	/* a new connection is a new socket */
			std::this_thread::sleep_for(RECONNECT_DELAY);
			rc = connect(port);
			continue;
		}
		/* libmosquitto reads one packet per call. While the loop has not been
		 * woken for what arrived, look for more without waiting, and wake it
		 * once the socket has nothing more or a batch is together. */
		unsigned before = arrived_;
		bool streaming = unwoken_ > 0;
		rc = mosquitto_loop(mosq_.get(), streaming ? 0 : LOOP_TIMEOUT_MS, 1);
		if (!unwoken_)
			continue;
		if (arrived_ == before || unwoken_ >= WAKE_BATCH) {
			wake_loop();
			unwoken_ = 0;
			cork(false);
		} else if (streaming) {
			cork(true);
		}
	}
}

/*
 * In a stream each message's acknowledgement would be a TCP segment of its
 * own (no Nagle delay), which costs both ends more than the message: while a
 * stream comes in they wait in the socket and leave together when the loop
 * is woken for the batch. A lone message is acknowledged at once.
 */
void MqttTransport::cork(bool on)
{
	if (corked_ == on)
		return;
	int v = on;
	if (setsockopt(mosquitto_socket(mosq_.get()), IPPROTO_TCP, TCP_CORK, &v, sizeof(v)) == 0)
		corked_ = on;
}

bool MqttTransport::publish(const std::string &topic, const void *data, size_t len)
{
	std::lock_guard<std::mutex> c(connect_lock_);
	std::lock_guard<std::mutex> g(lock_);
	if (!connected_ && unacked_ >= MAX_OFFLINE) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus",
			   "broker away and %d messages waiting, dropped message on %s",
			   MAX_OFFLINE, topic.c_str());
		return false;
	}
	++unacked_;
	int rc = mosquitto_publish(mosq_.get(), nullptr, topic.c_str(), static_cast<int>(len),
				   data, QOS, false);
	/* Without a connection libmosquitto keeps the message and sends it after the
	 * reconnect: queueing it here as well would send it twice. */
	if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN)
		return true;
	--unacked_;
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "publish on %s: %s", topic.c_str(),
		   mosquitto_strerror(rc));
	return false;
}

/* The subscription options of a filter. */
int options_of(bool others_only)
{
	return others_only ? MQTT_SUB_OPT_NO_LOCAL : 0;
}

bool MqttTransport::subscribe(const std::string &filter, bool others_only)
{
	std::lock_guard<std::mutex> g(lock_);
	/* Before the first connect, on_connect subscribes it. */
	if (filters_.emplace(filter, others_only).second && connected_)
		mosquitto_subscribe_v5(mosq_.get(), nullptr, filter.c_str(), QOS, options_of(others_only),
				       nullptr);
	return true;
}

void MqttTransport::flush()
{
	auto end = std::chrono::steady_clock::now() + EXIT_FLUSH;
	while (unacked_ > 0 && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void MqttTransport::on_connect(mosquitto *mosq, void *obj, int rc)
{
	auto *self = static_cast<MqttTransport *>(obj);
	if (rc != 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "broker refused: %s",
			   mosquitto_connack_string(rc));
		return;
	}
	std::lock_guard<std::mutex> g(self->lock_);
	self->connected_ = true;
	/* Before libmosquitto sends the waiting messages, so that our own come back. */
	for (const auto &[filter, others_only] : self->filters_)
		mosquitto_subscribe_v5(mosq, nullptr, filter.c_str(), QOS, options_of(others_only), nullptr);
}

void MqttTransport::on_disconnect(mosquitto *, void *obj, int rc)
{
	auto *self = static_cast<MqttTransport *>(obj);
	{
		std::lock_guard<std::mutex> g(self->lock_);
		self->connected_ = false;
	}
	/* A broker that closes the connection itself says why with an MQTT 5 reason code (from 128). */
	if (rc != 0)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "lost the broker (%s), reconnecting",
			   rc >= 128 ? mosquitto_reason_string(rc) : mosquitto_strerror(rc));
}

void MqttTransport::on_publish(mosquitto *, void *obj, int)
{
	--static_cast<MqttTransport *>(obj)->unacked_;
}

void MqttTransport::on_message(mosquitto *, void *obj, const mosquitto_message *msg)
{
	auto *self = static_cast<MqttTransport *>(obj);
	self->arrived_++;
	self->unwoken_++;
	deliver_message(msg->topic, msg->payload, msg->payloadlen > 0 ? msg->payloadlen : 0, true);
}

} // namespace

std::unique_ptr<Transport> make_mqtt_transport()
{
	/* A mistyped port must not reach the device's broker instead. */
	if (!broker_port()) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "EVBUS_PORT \"%s\" is not a port",
			   getenv("EVBUS_PORT"));
		return nullptr;
	}
	auto t = std::make_unique<MqttTransport>();
	if (!t->start())
		return nullptr;
	the_transport = t.get();
	atexit(flush_at_exit);
	return t;
}

} // namespace evbus
