/*
 * MQTT transport: libmosquitto clients of one process on the device's broker
 * (127.0.0.1:1883; EVBUS_PORT overrides the port for tests and benchmarks).
 * A network thread of ours runs them and reconnects every second while the
 * broker is away; arriving messages go to the bus loop, which alone runs
 * handlers.
 *
 * A message is acknowledged to the broker only once the loop has handled it,
 * so that one the process takes in and dies before handling (a kill, a
 * crash) comes again after the restart: libmosquitto queues the
 * acknowledgement as the message arrives, and the network thread writes on
 * that connection only while the loop has handled everything it was given.
 * Then the acknowledgements leave, in one segment. Meanwhile it goes on
 * reading, up to MAX_UNHANDLED messages: a stream waits at the broker while
 * that many wait here, until the loop has caught up with them. So the
 * acknowledgements, and with them the keepalive, flow while the loop works
 * through a backlog of any length, and a kill makes at most that many
 * handled messages come again. The broker's window (receive maximum) is a
 * few times that, so that the next ones are here when the loop is; it is no
 * bound of ours, as mosquitto 2.0 sends a session taken over after a
 * connection's acknowledgements past it.
 *
 * Two connections: one subscribes and receives, one publishes. The broker
 * acknowledges a publication behind what it already sent on that socket:
 * on one connection the loop's publications would wait for the end of every
 * stream it works through. The publishing one is read and written whenever
 * something is there, so the broker and the loop work at once. A publisher waits, bounded, while
 * MAX_UNACKED of its messages wait for the broker's acknowledgement, so a
 * broker slower than the loop does not make them pile up here. The
 * publishing connection opens only once the receiving one has its
 * subscriptions acknowledged, and a publisher waits while one is on its way,
 * so that our own messages come back as they did on one connection; not on
 * a session the broker kept, which holds them already, and whose
 * acknowledgements come only behind its backlog (see subscribe_now()). Our own
 * mesh forwards would come back too (no-local holds per connection): the
 * receiving connection carries the node id as its user name, which the
 * device broker's access list denies that node's mesh topics, and the bus
 * drops any that still come.
 *
 * The sessions are persistent: the client ids are the process name and the
 * process name with ".out", fixed across reconnects and restarts (each device
 * has a broker of its own, and its daemons are single instances), clean start
 * is off and the sessions never expire (MQTT 5). The broker keeps the
 * session's QoS 1 subscriptions and the messages queued for it while we are
 * away, and its persistence file keeps both across a broker restart. Every
 * connect still subscribes all topics again, so a broker that lost its state
 * serves us too. Publications made while the broker is away wait in
 * libmosquitto's queue, which keeps a QoS 1 message it could not send and
 * sends the queue in order after the reconnect; up to MAX_OFFLINE of them
 * wait, more are refused.
 */
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/evbus/mesh.h"
#include "platform/evbus/transport.h"
#include "prod_common_debug.h"

namespace evbus {

namespace {

constexpr int QOS = 1;
constexpr int KEEPALIVE_S = 10;
constexpr int MAX_OFFLINE = 10000;
constexpr auto RECONNECT_DELAY = std::chrono::seconds(1);
/* Longest the network thread waits in poll(), so the keepalive is kept. */
constexpr int LOOP_TIMEOUT_MS = 1000;
/* Most messages of a stream handed to the bus loop with one wake. */
constexpr int WAKE_BATCH = 64;
/* Most messages taken in and not handled yet: below the loop's queue bound, so delivering never waits. */
constexpr int MAX_UNHANDLED = 128;
/* Most messages the broker sends ahead of our acknowledgements. */
constexpr int RECEIVE_WINDOW = 4 * MAX_UNHANDLED;
/* Most publications waiting for the broker's acknowledgement before a publisher waits. */
constexpr int MAX_UNACKED = 1024;
/* Longest a publisher waits for them: a broker that takes nothing does not stop the loop. */
constexpr auto ACK_WAIT = std::chrono::seconds(1);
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

/*
 * The loop thread runs a handler: its publications wait for it to return, or
 * for HOLD_MOST of them, and then leave in one write round and one TCP
 * segment, instead of a wake of the network thread and a segment each (a
 * handler publishes several; a kick, thousands).
 */
constexpr int HOLD_MOST = 64;
thread_local bool in_handler;
thread_local int held;

/* One connection to the broker; `up` and `retry_at` are the network thread's. */
struct Link {
	std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> mosq{nullptr, mosquitto_destroy};
	bool up = false;
	std::chrono::steady_clock::time_point retry_at;
};

class MqttTransport : public Transport {
public:
	bool start();
	bool publish(const std::string &topic, const void *data, size_t len) override;
	bool subscribe(const std::string &filter) override;
	void loop_went_idle() override { poke(); }
	void handler_starts() override { in_handler = true; }
	void handler_ends() override;
	/* Waits, bounded, until the broker acknowledged every publication. */
	void flush();

private:
	bool set_up(Link &l, const std::string &id);
	void open(Link &l, int port);
	bool subscribed();
	void run_network(int port);
	void serve();
	bool step(Link &l, short revents, bool reading, bool writing);
	int write_corked(Link &l, bool batch);
	void poke();
	void wait_for_broker();
	void notify_publishers();
	bool subscribe_now(const std::string &filter);
	void sent_subscriptions();

	static void on_connect(mosquitto *, void *obj, int rc, int flags);
	static void on_disconnect(mosquitto *, void *obj, int rc);
	static void on_subscribe(mosquitto *, void *obj, int mid, int qos_count, const int *granted);
	static void on_publish(mosquitto *, void *obj, int mid);
	static void on_message(mosquitto *, void *obj, const mosquitto_message *msg);

	Link in_, out_;	/* receives; publishes */
	std::mutex lock_;
	std::mutex connect_lock_;	/* taken before lock_ */
	std::set<std::string> filters_;
	bool in_connected_ = false;	/* lock_ */
	bool session_present_ = false;	/* lock_: the broker had kept our session */
	std::atomic<bool> out_connected_{false};
	std::atomic<int> subscribing_{0};	/* subscriptions sent, not acknowledged yet */
	std::atomic<int> unsent_subs_{0};	/* lock_: subscriptions libmosquitto holds behind our acknowledgements */
	std::atomic<int> unacked_{0};	/* handed to libmosquitto, not yet acknowledged */
	std::atomic<int> unwritten_{0};	/* handed to libmosquitto since the network thread last wrote */
	std::mutex wait_lock_;
	std::condition_variable may_publish_;	/* fewer unacked or subscribing, or a link went down */
	int wake_fd_ = -1;	/* takes the network thread out of its poll */
	std::atomic<bool> polling_{false};	/* it is about to wait in poll(): poke it */
	bool first_try_ = true;
	/* The network thread's own: messages it delivered, those of them the loop
	 * was not woken for, and those not acknowledged yet. */
	unsigned arrived_ = 0;
	int unwoken_ = 0;
	int unacknowledged_ = 0;
};

MqttTransport *the_transport;

const char *disconnect_reason(int rc)
{
	/* A broker that closes the connection itself says why with an MQTT 5 reason code (from 128). */
	if (rc >= 128)
		return mosquitto_reason_string(rc);
	/* libmosquitto 2.0 has no text for its own keepalive limit */
	return rc == MOSQ_ERR_KEEPALIVE ? "no answer within the keepalive" : mosquitto_strerror(rc);
}


void flush_at_exit()
{
	the_transport->flush();
}

bool MqttTransport::set_up(Link &l, const std::string &id)
{
	l.mosq.reset(mosquitto_new(id.c_str(), false, this));
	if (!l.mosq) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "mosquitto_new failed");
		return false;
	}
	mosquitto *m = l.mosq.get();
	mosquitto_connect_with_flags_callback_set(m, on_connect);
	mosquitto_disconnect_callback_set(m, on_disconnect);
	mosquitto_threaded_set(m, true);
	mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
	// A bus message is one small packet that someone waits for: Nagle's delay
	// would hold each one back until the previous one is acknowledged.
	mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
	return true;
}

bool MqttTransport::start()
{
	mosquitto_lib_init();
	wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (wake_fd_ < 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "eventfd: %s", strerror(errno));
		return false;
	}
	std::string id = get_self_pname();
	if (!set_up(in_, id) || !set_up(out_, id + ".out"))
		return false;
	mosquitto_subscribe_callback_set(in_.mosq.get(), on_subscribe);
	mosquitto_message_callback_set(in_.mosq.get(), on_message);
	/* The broker keeps the rest of a stream while the loop is behind. */
	mosquitto_int_option(in_.mosq.get(), MOSQ_OPT_RECEIVE_MAXIMUM, RECEIVE_WINDOW);
	mosquitto_publish_callback_set(out_.mosq.get(), on_publish);
	/* Our bound, not libmosquitto's window of 20, holds the publishers back. */
	mosquitto_int_option(out_.mosq.get(), MOSQ_OPT_SEND_MAXIMUM, MAX_UNACKED);

	std::thread(&MqttTransport::run_network, this, broker_port()).detach();
	return true;
}

/*
 * Every connect asks for a session that outlives the connection. A publish
 * made while libmosquitto opens the socket could go out before the CONNECT,
 * and the broker drops a client whose first packet is none: publishes wait
 * until it is queued.
 */
void MqttTransport::open(Link &l, int port)
{
	int rc;
	{
		std::lock_guard<std::mutex> g(connect_lock_);
		/* The broker's access list denies a receiver the mesh topics of its
		 * user name's node: named so, it is spared our own mesh forwards. */
		rc = &l == &in_ ? mosquitto_username_pw_set(l.mosq.get(), mesh::node_id().c_str(), nullptr)
				: MOSQ_ERR_SUCCESS;
		mosquitto_property *props = nullptr;
		if (rc == MOSQ_ERR_SUCCESS)
			rc = mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, UINT32_MAX);
		if (rc == MOSQ_ERR_SUCCESS)
			rc = mosquitto_connect_bind_v5(l.mosq.get(), "127.0.0.1", port, KEEPALIVE_S, nullptr,
						       props);
		mosquitto_property_free_all(&props);
	}
	l.up = rc == MOSQ_ERR_SUCCESS;
	l.retry_at = std::chrono::steady_clock::now() + RECONNECT_DELAY;
	if (!l.up && first_try_)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus",
			   "broker 127.0.0.1:%d not reachable (%s), retrying", port,
			   rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
	first_try_ = false;
}

bool MqttTransport::subscribed()
{
	std::lock_guard<std::mutex> g(lock_);
	return in_connected_ && subscribing_ == 0 && unsent_subs_ == 0;
}

void MqttTransport::run_network(int port)
{
	pthread_setname_np(pthread_self(), "evbus");
	for (;;) {
		auto now = std::chrono::steady_clock::now();
		if (!in_.up && now >= in_.retry_at) {
			if (unwoken_)
				wake_loop();
			unwoken_ = 0;
			unacknowledged_ = 0;	/* the broker sends them again */
			open(in_, port);
		}
		/* Only once our subscriptions are in place, so that our own messages come back. */
		if (!out_.up && now >= out_.retry_at && subscribed())
			open(out_, port);
		serve();
	}
}

/*
 * One round on the connections: wait until a socket can be read (the
 * receiving one while fewer than MAX_UNHANDLED messages wait for the loop)
 * or written (while libmosquitto has something to send, on the
 * receiving one only once the loop has handled what arrived), or a publisher
 * or the loop pokes us; then write what waits, read a packet of each and keep
 * them alive. While the loop has not been woken for what arrived, look for
 * more without waiting, and wake it once the socket has nothing more or a
 * batch is together.
 */
void MqttTransport::serve()
{
	/* Before the loop is looked at: from now on a publish or an idle loop pokes us. */
	polling_ = true;
	std::atomic_thread_fence(std::memory_order_seq_cst);
	bool handled = unwoken_ == 0 && loop_idle();
	bool reading = in_.up && (handled || unacknowledged_ < MAX_UNHANDLED);
	pollfd fds[3] = {{-1, 0, 0}, {-1, 0, 0}, {wake_fd_, POLLIN, 0}};
	const struct {
		Link &link;
		short events;
		bool writing;
	} links[2] = {{in_, short(reading ? POLLIN : 0), handled}, {out_, POLLIN, true}};
	for (int i = 0; i < 2; i++) {
		mosquitto *m = links[i].link.mosq.get();
		bool write = links[i].writing && mosquitto_want_write(m);
		fds[i].events = links[i].events | (write ? POLLOUT : 0);
		/* With nothing asked of it, a closed socket would still wake poll() at once. */
		if (links[i].link.up && fds[i].events)
			fds[i].fd = mosquitto_socket(m);
	}
	int n = poll(fds, 3, unwoken_ ? 0 : LOOP_TIMEOUT_MS);
	polling_ = false;
	if (n < 0)
		return;
	if (fds[2].revents & POLLIN) {
		uint64_t pokes;
		if (read(wake_fd_, &pokes, sizeof(pokes)) < 0 && errno != EAGAIN)
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "eventfd: %s", strerror(errno));
	}
	unsigned before = arrived_;
	/* libmosquitto reads as many packets per call as its client's publications
	 * wait for acknowledgement, and at least one: the receiving one publishes
	 * nothing, so it reads one message a call. */
	if (in_.up)
		in_.up = step(in_, fds[0].revents, reading, handled);
	if (out_.up)
		out_.up = step(out_, fds[1].revents, true, true);
	if (unwoken_ && (arrived_ == before || unwoken_ >= WAKE_BATCH)) {
		wake_loop();
		unwoken_ = 0;
	}
}

/*
 * Writes (when `writing`) and then reads (when `reading`) on one connection;
 * false once it is lost. Writing first: what a read brings in queues an
 * acknowledgement that must wait for the loop.
 */
bool MqttTransport::step(Link &l, short revents, bool reading, bool writing)
{
	mosquitto *m = l.mosq.get();
	int rc = MOSQ_ERR_SUCCESS;
	if (writing) {
		/* on the receiving one, every message taken in is handled (QoS 0 ones have no acknowledgement) */
		bool batch = &l == &out_ ? unwritten_.exchange(0) > 1 : std::exchange(unacknowledged_, 0) > 1;
		if (mosquitto_want_write(m))
			rc = write_corked(l, batch);
		if (&l == &in_ && unsent_subs_)
			sent_subscriptions();
	}
	if (rc == MOSQ_ERR_SUCCESS && reading && (revents & (POLLIN | POLLHUP | POLLERR)))
		rc = mosquitto_loop_read(m, 1);
	if (rc == MOSQ_ERR_SUCCESS)
		rc = mosquitto_loop_misc(m);
	if (rc == MOSQ_ERR_SUCCESS)
		return true;
	l.retry_at = std::chrono::steady_clock::now() + RECONNECT_DELAY;
	return false;
}

/*
 * Subscriptions that had to wait behind acknowledgements left with them if
 * libmosquitto has nothing more to write: from now on their acknowledgements
 * are worth waiting for. Counted and queued under lock_, so none queued
 * since the write is taken for sent.
 */
void MqttTransport::sent_subscriptions()
{
	std::lock_guard<std::mutex> g(lock_);
	if (!mosquitto_want_write(in_.mosq.get()))
		subscribing_ += unsent_subs_.exchange(0);
}

/*
 * Each packet would be a TCP segment of its own (no Nagle delay), which costs
 * both ends more than the packet: a `batch` (a batch's acknowledgements, a
 * handler's publications) is corked into one.
 */
int MqttTransport::write_corked(Link &l, bool batch)
{
	int fd = mosquitto_socket(l.mosq.get());
	int on = batch, off = 0;
	if (on)
		setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof(on));
	int rc = mosquitto_loop_write(l.mosq.get(), 1);
	if (on)
		setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof(off));
	return rc;
}

/* Once per wait of the network thread: a stream of publishes costs one write. */
void MqttTransport::poke()
{
	uint64_t one = 1;
	/* What the caller queued is seen by the network thread, or it sees this. */
	std::atomic_thread_fence(std::memory_order_seq_cst);
	if (polling_.exchange(false) && write(wake_fd_, &one, sizeof(one)) < 0 && errno != EAGAIN)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "waking the network thread: %s",
			   strerror(errno));
}

void MqttTransport::handler_ends()
{
	in_handler = false;
	if (std::exchange(held, 0))
		poke();
}

void MqttTransport::notify_publishers()
{
	std::lock_guard<std::mutex> g(wait_lock_);
	may_publish_.notify_all();
}

/* Never on the network thread, which alone brings what it waits for. */
void MqttTransport::wait_for_broker()
{
	auto ready = [this] {
		return (unacked_ < MAX_UNACKED || !out_connected_) && subscribing_ == 0;
	};
	if (ready())
		return;
	/* what the handler holds counts among the unacknowledged: it must leave first */
	if (std::exchange(held, 0))
		poke();
	std::unique_lock<std::mutex> g(wait_lock_);
	may_publish_.wait_for(g, ACK_WAIT, ready);
}

bool MqttTransport::publish(const std::string &topic, const void *data, size_t len)
{
	wait_for_broker();
	std::lock_guard<std::mutex> c(connect_lock_);
	std::lock_guard<std::mutex> g(lock_);
	if (!out_connected_ && unacked_ >= MAX_OFFLINE) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus",
			   "broker away and %d messages waiting, dropped message on %s",
			   MAX_OFFLINE, topic.c_str());
		return false;
	}
	++unacked_;
	++unwritten_;
	int rc = mosquitto_publish(out_.mosq.get(), nullptr, topic.c_str(), static_cast<int>(len),
				   data, QOS, false);
	/* Without a connection libmosquitto keeps the message and sends it after the
	 * reconnect: queueing it here as well would send it twice. */
	if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
		if (!in_handler || ++held == HOLD_MOST) {
			held = 0;
			poke();
		}
		return true;
	}
	--unacked_;
	--unwritten_;
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "publish on %s: %s", topic.c_str(),
		   mosquitto_strerror(rc));
	return false;
}

/*
 * lock_ held, connected. A session the broker kept holds our subscriptions
 * already: subscribing again only serves a broker that lost them, and the
 * acknowledgement comes behind the backlog the session kept, which only the
 * loop works off: nobody waits for it. On a new session the broker has
 * nothing for us ahead of it; it leaves with the next write on the receiving
 * connection (see sent_subscriptions()).
 */
bool MqttTransport::subscribe_now(const std::string &filter)
{
	if (mosquitto_subscribe_v5(in_.mosq.get(), nullptr, filter.c_str(), QOS, 0, nullptr) !=
	    MOSQ_ERR_SUCCESS)
		return false;
	if (!session_present_)
		++unsent_subs_;
	return true;
}

bool MqttTransport::subscribe(const std::string &filter)
{
	std::lock_guard<std::mutex> g(lock_);
	/* Before the first connect, on_connect subscribes it. */
	if (filters_.insert(filter).second && in_connected_ && subscribe_now(filter))
		poke();
	return true;
}

void MqttTransport::flush()
{
	poke();
	auto end = std::chrono::steady_clock::now() + EXIT_FLUSH;
	while (unacked_ > 0 && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void MqttTransport::on_connect(mosquitto *mosq, void *obj, int rc, int flags)
{
	auto *self = static_cast<MqttTransport *>(obj);
	if (rc != 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "broker refused: %s",
			   mosquitto_connack_string(rc));
		return;
	}
	if (mosq == self->out_.mosq.get()) {
		self->out_connected_ = true;
		return;
	}
	std::lock_guard<std::mutex> g(self->lock_);
	self->in_connected_ = true;
	self->session_present_ = flags & 1;
	for (const std::string &filter : self->filters_)
		self->subscribe_now(filter);
}

void MqttTransport::on_disconnect(mosquitto *mosq, void *obj, int rc)
{
	auto *self = static_cast<MqttTransport *>(obj);
	if (mosq == self->out_.mosq.get()) {
		self->out_connected_ = false;
	} else {
		std::lock_guard<std::mutex> g(self->lock_);
		self->in_connected_ = false;
		/* their acknowledgements will not come; libmosquitto drops what it had not sent */
		self->subscribing_ = 0;
		self->unsent_subs_ = 0;
	}
	self->notify_publishers();
	if (rc != 0 && mosq == self->in_.mosq.get())
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus", "lost the broker (%s), reconnecting",
			   disconnect_reason(rc));
}

void MqttTransport::on_subscribe(mosquitto *, void *obj, int, int, const int *)
{
	auto *self = static_cast<MqttTransport *>(obj);
	{
		std::lock_guard<std::mutex> g(self->lock_);
		/* A partial write may have sent one still counted as unsent. */
		if (self->subscribing_ == 0) {
			if (self->unsent_subs_)
				--self->unsent_subs_;
			return;
		}
		if (--self->subscribing_ > 0)
			return;
	}
	self->notify_publishers();
}

void MqttTransport::on_publish(mosquitto *, void *obj, int)
{
	auto *self = static_cast<MqttTransport *>(obj);
	if (--self->unacked_ == MAX_UNACKED - 1)
		self->notify_publishers();
}

void MqttTransport::on_message(mosquitto *, void *obj, const mosquitto_message *msg)
{
	auto *self = static_cast<MqttTransport *>(obj);
	self->arrived_++;
	self->unwoken_++;
	self->unacknowledged_++;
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
