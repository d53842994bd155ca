/*
 * The HTTP/1.1 server: one libevent loop per https_run_server() call, on
 * the calling thread. Each connection is a bufferevent (an OpenSSL one on
 * port 443) with one timer that is, by the connection's state, the limit
 * for a whole request, for keep-alive idleness or for flushing before the
 * close. Connections are counted by guest under two caps (see
 * guest_conns.h): one guest's, and the server's share of the process's
 * descriptors, so one guest's flood neither shuts others out nor leaves
 * the daemon without descriptors for its own work.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/listener.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cfm.h"
#include "https.h"
#include "platform/https/request.h"
#include "platform/https/tls.h"
#include "platform/util/c_ptr.h"
#include "platform/util/guest_conns.h"
#include "platform/util/unique_fd.h"
#include "prod_common_debug.h"
#include "sysutil.h"

namespace https {

namespace {

constexpr int tls_port = 443;
constexpr int listen_backlog = 1024;
/* A client that stops reading is not given more answers than this to hold. */
constexpr size_t max_pending_out = 64 * 1024;
/* How long a closing answer waits for the client's last bytes and its close. */
constexpr int linger_ms = 2000;

const char answer_400[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char answer_413[] = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char answer_431[] =
	"HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct Limits {
	timeval request;
	timeval idle;
	timeval linger;
	size_t max_conns;
	size_t per_guest;
	size_t budget;	/* connections the process's descriptors allow all its servers together */
};

/* The servers running in this process, which share its descriptors. */
std::atomic<unsigned> servers_running{0};

timeval to_timeval(double ms)
{
	long v = ms < 1 ? 1 : static_cast<long>(ms);
	return timeval{v / 1000, (v % 1000) * 1000};
}

/* The test clock's scale shortens them as it speeds the device clock. */
Limits read_limits()
{
	auto setting = [](const char *key, int fallback) {
		int v = prod_cfm_get_int_val(key);
		return v > 0 ? v : fallback;
	};
	double scale = get_clock_scale();
	Limits l;
	l.request = to_timeval(setting("https.server.timeout.head", 10) * 1000.0 / scale);
	l.idle = to_timeval(setting("https.server.timeout.idle", 30) * 1000.0 / scale);
	l.linger = to_timeval(linger_ms / scale);
	l.max_conns = static_cast<size_t>(setting("https.server.conns", 4096));
	/* a household behind one address or a phone of many tabs stays far below it */
	l.per_guest = static_cast<size_t>(setting("https.server.conns.guest", 64));
	l.budget = fwutil::descriptor_budget(static_cast<size_t>(setting("https.server.fds.reserve", 128)));
	return l;
}

struct Server;

/*
 * A connection that has sent nothing holds only this, its timer and the
 * wait for its first byte: the buffers, the parser (and on 443 the TLS
 * session) come with that byte, so a crowd of silent ones costs little.
 * A plain socket is read by its own event for its whole life, one recv()
 * a wake-up; its bufferevent only writes what the socket did not take at
 * once. On 443 the TLS bufferevent reads and writes.
 */
struct Conn {
	enum State { silent, reading, idle, closing, lingering };

	explicit Conn(Server *s) : srv(s) {}

	Server *srv;
	event *reader = nullptr;	/* on 443 until the first byte */
	bufferevent *bev = nullptr;
	event *timer = nullptr;
	https_conn_t peer{};
	std::unique_ptr<RequestParser> parser;
	State state = silent;	/* until the first byte of a request */
	bool answered = false;
	bool shut = false;	/* the write side, once the last answer is out */
	unsigned answers = 0;	/* up to 2 */
	bool out_paused = false;
	evbuffer *pending = nullptr;	/* a plain socket's answers before flush() */
	fwutil::GuestConns<Conn>::Link guest_link;
};

using Guests = fwutil::GuestConns<Conn>;

struct Server {
	explicit Server(const Limits &l) : limits(l), guests(l.per_guest) {}

	event_base *base = nullptr;
	bool speaks_tls = false;
	ssl_ctx_ptr tls;	/* made for the first guest */
	https_handler_t handler = nullptr;
	unsigned short port = 0;
	Limits limits;
	const timeval *request_tv = nullptr;	/* libevent's common timeouts: O(1) for many timers of one length */
	const timeval *idle_tv = nullptr;
	Guests guests;
	bool told_full = false;	/* the cap's line is logged once while it is met */
	evconnlistener *listener = nullptr;
	event *resume_accept = nullptr;
};

/* The connection whose request the handler is answering. */
thread_local Conn *current;

/* Whether the connection waits for nothing, so a cap may take it. */
Guests::State waiting(Conn::State state)
{
	return state == Conn::silent ? Guests::silent : state == Conn::idle ? Guests::idle : Guests::busy;
}

void set_state(Conn *c, Conn::State state, const timeval *limit)
{
	c->state = state;
	c->srv->guests.set_state(c, waiting(state));
	if (limit)
		evtimer_add(c->timer, limit);
}

void on_tls_output(evbuffer *out, const evbuffer_cb_info *info, void *arg);

void free_conn(Conn *c)
{
	c->srv->guests.remove(c);
	if (current == c)
		current = nullptr;
	event_free(c->timer);
	if (c->reader)
		event_free(c->reader);
	if (c->pending)
		evbuffer_free(c->pending);
	if (c->bev && c->peer.ssl)
		evbuffer_remove_cb(bufferevent_get_output(c->bev), on_tls_output, c);
	if (c->bev)
		bufferevent_free(c->bev);	/* closes the socket, and frees the TLS session */
	else
		close(c->peer.fd);
	delete c;
}

/*
 * Where an answer is queued. A plain socket's answer goes to a buffer of
 * our own that flush() writes at once (a bufferevent's output may only be
 * written by the bufferevent); TLS goes through its bufferevent.
 */
evbuffer *queue_of(Conn *c)
{
	return c->peer.ssl ? bufferevent_get_output(c->bev) : c->pending;
}

/* Whether the connection's bytes are read meanwhile. */
void read_on(Conn *c, bool on)
{
	if (c->peer.ssl)
		on ? bufferevent_enable(c->bev, EV_READ) : bufferevent_disable(c->bev, EV_READ);
	else
		on ? event_add(c->reader, nullptr) : event_del(c->reader);
}

/*
 * Writes what is queued; only what the socket does not take waits for the
 * loop, so a short answer costs no change of the loop's interest in the
 * socket. True when nothing is left.
 */
bool flush(Conn *c)
{
	evbuffer *out = bufferevent_get_output(c->bev);
	if (!c->peer.ssl) {
		if (evbuffer_get_length(out) == 0)
			while (evbuffer_get_length(c->pending) > 0 && evbuffer_write(c->pending, c->peer.fd) > 0) {
			}
		evbuffer_add_buffer(out, c->pending);	/* behind what still waits, in order */
	}
	if (evbuffer_get_length(out) == 0)
		return true;
	bufferevent_enable(c->bev, EV_WRITE);
	return false;
}

/*
 * The last answer is out: the end of the stream tells the client so, and
 * the connection stays only for the client's close, reading what else it
 * sends. Until then a cap may take it first.
 */
void shut_write(Conn *c)
{
	if (c->shut)
		return;
	c->shut = true;
	shutdown(c->peer.fd, SHUT_WR);
	c->srv->guests.set_state(c, Guests::done);
}

/*
 * After the output is flushed. A plain socket is closed only once the
 * client closed its side (or after a little while): a close with the
 * client's bytes unread would reset the connection, and the client might
 * lose the answer it had not read yet.
 */
void close_after_flush(Conn *c, bool linger)
{
	bool lingering = linger && !c->peer.ssl;
	set_state(c, lingering ? Conn::lingering : Conn::closing,
		  lingering ? &c->srv->limits.linger : c->srv->request_tv);
	if (!lingering)
		read_on(c, false);
	if (!flush(c))
		return;	/* on_write() goes on */
	if (lingering)
		shut_write(c);
	else
		free_conn(c);
}

void refuse(Conn *c, const char *answer, size_t len)
{
	evbuffer_add(queue_of(c), answer, len);
	close_after_flush(c, true);
}

/* Whether an answer's head [head, end) has a Connection header line. */
bool names_connection(const char *head, const char *end)
{
	static const char field[] = "\r\nconnection:";
	const size_t n = sizeof(field) - 1;
	for (const char *p = head; static_cast<size_t>(end - p) >= n; p++)
		if (*p == '\r' && strncasecmp(p, field, n) == 0)
			return true;
	return false;
}

/*
 * Queues a handler's answer. The head of one after which the connection
 * closes says so (RFC 9112, 9.6), so that the client sends nothing more
 * into it.
 */
bool queue_answer(evbuffer *queue, const char *data, size_t len, bool closing)
{
	const char *end = closing ? static_cast<const char *>(memmem(data, len, "\r\n\r\n", 4)) : nullptr;
	if (!end || names_connection(data, end + 2))
		return evbuffer_add(queue, data, len) == 0;
	static const char header[] = "Connection: close\r\n";
	size_t head = static_cast<size_t>(end - data) + 2;
	return evbuffer_add(queue, data, head) == 0 && evbuffer_add(queue, header, sizeof(header) - 1) == 0 &&
	       evbuffer_add(queue, data + head, len - head) == 0;
}

/* Hands one parsed request to the handler. False when the connection is gone or going. */
bool dispatch(Conn *c)
{
	https_req_t req;
	c->parser->fill(req);
	c->answered = false;
	current = c;
	c->srv->handler(c->srv->port, &c->peer, &req);
	current = nullptr;
	bool keep = c->parser->keep_alive();
	c->parser->next();
	if (!c->answered) {
		free_conn(c);
		return false;
	}
	if (!keep) {
		close_after_flush(c, true);
		return false;
	}
	/*
	 * A second answer may follow one not yet acknowledged (pipelining):
	 * from then on small answers go at once. One answer per connection
	 * needs no such call.
	 */
	if (!c->peer.ssl && c->answers < 2 && ++c->answers == 2) {
		int one = 1;
		setsockopt(c->peer.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	}
	flush(c);
	return true;
}

/* Parses what has arrived and answers every whole request, in order. False when the connection is gone or going. */
bool process(Conn *c)
{
	evbuffer *in = bufferevent_get_input(c->bev);
	evbuffer *out = bufferevent_get_output(c->bev);
	while (evbuffer_get_length(in) > 0) {
		if (evbuffer_get_length(out) > max_pending_out) {
			read_on(c, false);
			c->out_paused = true;
			return true;
		}
		evbuffer_iovec v;
		if (evbuffer_peek(in, -1, nullptr, &v, 1) < 1)
			break;
		size_t taken = 0;
		RequestParser::Status st =
			c->parser->feed(static_cast<const char *>(v.iov_base), v.iov_len, taken);
		evbuffer_drain(in, taken);
		switch (st) {
		case RequestParser::need_more:
			if (taken == 0)
				return true;
			break;
		case RequestParser::request:
			if (!dispatch(c))
				return false;
			/* the next request's limit runs from the end of this one; none begun, idleness's below */
			if (evbuffer_get_length(in) > 0)
				evtimer_add(c->timer, c->srv->request_tv);
			break;
		case RequestParser::bad:
			refuse(c, answer_400, sizeof(answer_400) - 1);
			return false;
		case RequestParser::head_too_large:
			refuse(c, answer_431, sizeof(answer_431) - 1);
			return false;
		case RequestParser::body_too_large:
			refuse(c, answer_413, sizeof(answer_413) - 1);
			return false;
		}
	}
	if (!c->parser->started() && c->state != Conn::idle)
		set_state(c, Conn::idle, c->srv->idle_tv);
	return true;
}

void on_read(bufferevent *, void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	if (c->state == Conn::closing || c->state == Conn::lingering) {
		evbuffer *in = bufferevent_get_input(c->bev);
		evbuffer_drain(in, evbuffer_get_length(in));
		return;
	}
	if (c->state == Conn::silent)
		set_state(c, Conn::reading, nullptr);	/* the head's limit still runs from the accept */
	else if (c->state == Conn::idle)
		set_state(c, Conn::reading, c->srv->request_tv);
	process(c);
}

void on_write(bufferevent *, void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	if (c->state == Conn::closing) {
		free_conn(c);
		return;
	}
	if (c->state == Conn::lingering) {
		shut_write(c);
		return;
	}
	if (!c->peer.ssl)
		bufferevent_disable(c->bev, EV_WRITE);	/* back to writing at once */
	if (c->out_paused) {
		c->out_paused = false;
		read_on(c, true);
		process(c);
	}
}

/* The client closed its side; it still gets what was answered after its last request. */
void peer_closed(Conn *c)
{
	if (c->state == Conn::reading && evbuffer_get_length(bufferevent_get_output(c->bev)) > 0)
		close_after_flush(c, false);
	else
		free_conn(c);
}

void on_event(bufferevent *, short what, void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	if (what & BEV_EVENT_CONNECTED)
		return;	/* the TLS handshake is done */
	if (what & BEV_EVENT_EOF)
		peer_closed(c);
	else
		free_conn(c);
}

void on_timer(evutil_socket_t, short, void *arg)
{
	free_conn(static_cast<Conn *>(arg));
}

/* This server's cap: the setting, within its share of the process's descriptors. */
size_t total_cap(const Server *s)
{
	unsigned sharing = std::max(1u, servers_running.load(std::memory_order_relaxed));
	return std::max<size_t>(1, std::min(s->limits.max_conns, s->limits.budget / sharing));
}

/*
 * Whether a connection counted silent has in fact spoken: bytes wait on its
 * socket that the loop has not read yet, or the TLS library has read some
 * of its handshake.
 */
bool has_spoken(Conn *c)
{
	BIO *in = c->peer.ssl ? SSL_get_rbio(static_cast<SSL *>(c->peer.ssl)) : nullptr;
	return fwutil::unread_bytes(c->peer.fd) || (in && BIO_number_read(in) > 0);
}

/*
 * The peer's address from the accept, with an IPv4 one mapped into IPv6 (a
 * socket of both stacks) taken back to IPv4; false for any other family.
 */
bool take_peer(https_conn_t *peer, const sockaddr *addr, int len)
{
	if (addr->sa_family == AF_INET && len >= static_cast<int>(sizeof(sockaddr_in))) {
		memcpy(&peer->addr, addr, sizeof(peer->addr));
		return true;
	}
	if (addr->sa_family != AF_INET6 || len < static_cast<int>(sizeof(sockaddr_in6)))
		return false;
	const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(addr);
	if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
		peer->addr.sin_family = AF_INET;
		peer->addr.sin_port = in6->sin6_port;
		memcpy(&peer->addr.sin_addr, in6->sin6_addr.s6_addr + 12, sizeof(peer->addr.sin_addr));
		return true;
	}
	peer->addr6 = *in6;
	if (!get_mac_by_ipv6(peer->mac, &in6->sin6_addr, static_cast<int>(in6->sin6_scope_id)))
		peer->mac[0] = '\0';
	return true;
}

/*
 * Whom a connection counts for under the guest cap: an IPv4 address; an
 * IPv6 guest, which may take any number of addresses, by its MAC, or
 * without one by its /64. Tags above 32 bits keep the three apart.
 */
uint64_t guest_key(const https_conn_t &peer)
{
	if (peer.addr.sin_family == AF_INET)
		return peer.addr.sin_addr.s_addr;
	unsigned char mac[6];
	uint64_t key = 0;
	if (mac_str_to_bin(peer.mac, mac)) {
		for (unsigned char b : mac)
			key = key << 8 | b;
		return 1ULL << 48 | key;
	}
	for (int i = 0; i < 8; i++)
		key = key << 8 | peer.addr6.sin6_addr.s6_addr[i];
	return 2ULL << 48 | ((key ^ key >> 48) & 0xffffffffffffULL);
}

std::string peer_text(const https_conn_t &peer)
{
	char ip[INET6_ADDRSTRLEN] = "";
	if (peer.addr.sin_family == AF_INET)
		inet_ntop(AF_INET, &peer.addr.sin_addr, ip, sizeof(ip));
	else
		inet_ntop(AF_INET6, &peer.addr6.sin6_addr, ip, sizeof(ip));
	return peer.mac[0] ? std::string(ip) + " (" + peer.mac + ")" : ip;
}

/* Room for one more from `peer`: a waiting connection may have to go for it; none waiting, none more. */
bool make_room(Server *s, const https_conn_t &peer, uint64_t key)
{
	Conn *victim = nullptr;
	bool guest_full = false;
	bool room = s->guests.room_for(key, total_cap(s), has_spoken, &victim, &guest_full);
	if (guest_full && s->guests.note_full(key)) {
		std::string ip = peer_text(peer);
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https",
			   "port %u: guest %s holds %zu connections, as many as one guest may; "
			   "more close its oldest waiting one or are refused",
			   s->port, ip.c_str(), s->guests.per_guest());
	} else if (!guest_full) {
		bool at_cap = victim || !room;
		if (at_cap && !s->told_full)
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https",
				   "port %u: %zu connections, as many as it keeps; "
				   "more close the oldest waiting one or are refused",
				   s->port, s->guests.size());
		/* a line a flood, not one a newcomer */
		s->told_full = at_cap || (s->told_full && s->guests.size() > total_cap(s) / 2);
	}
	if (victim) {
		free_conn(victim);
		/*
		 * Its socket is closed only once the loop has run on: accepting
		 * waits for that, or a burst of newcomers would hold twice the
		 * cap in descriptors.
		 */
		evconnlistener_disable(s->listener);
		timeval now = {0, 0};
		evtimer_add(s->resume_accept, &now);
	}
	return room;
}

void on_readable(evutil_socket_t, short, void *arg);

/*
 * A TLS connection's last answer left: the bufferevent tells so only
 * later (on_write()), so until then a cap may take it first, as the
 * client may already be on its next connection.
 */
void on_tls_output(evbuffer *out, const evbuffer_cb_info *info, void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	if (info->n_deleted && c->state == Conn::closing && evbuffer_get_length(out) == 0)
		c->srv->guests.set_state(c, Guests::done);
}

void on_accept(evconnlistener *, evutil_socket_t fd, sockaddr *addr, int len, void *arg)
{
	Server *s = static_cast<Server *>(arg);
	https_conn_t peer{};
	peer.fd = fd;
	uint64_t key = 0;
	if (!take_peer(&peer, addr, len) || !make_room(s, peer, key = guest_key(peer))) {
		close(fd);
		return;
	}
	if (s->speaks_tls && !s->tls && !(s->tls = server_tls_context())) {
		close(fd);
		return;
	}
	std::unique_ptr<Conn> c(new (std::nothrow) Conn(s));
	if (c) {
		c->timer = evtimer_new(s->base, on_timer, c.get());
		c->reader = event_new(s->base, fd, EV_READ | (s->speaks_tls ? 0 : EV_PERSIST), on_readable, c.get());
	}
	if (!c || !c->timer || !c->reader || event_add(c->reader, nullptr) != 0) {
		if (c && c->timer)
			event_free(c->timer);
		if (c && c->reader)
			event_free(c->reader);
		close(fd);
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "out of memory for a connection");
		return;
	}
	c->peer = peer;
	Conn *conn = c.release();
	s->guests.add(conn, key, Guests::silent);
	/* the TLS handshake counts against the request's limit */
	evtimer_add(conn->timer, s->request_tv);
}

/* The bufferevent, the parser and on 443 the TLS session of a connection that spoke. False (logged) when out of memory. */
bool set_up(Conn *c)
{
	Server *s = c->srv;
	int fd = c->peer.fd;
	c->parser.reset(new (std::nothrow) RequestParser(s->speaks_tls));
	if (!c->parser)
		return false;
	if (s->speaks_tls) {
		/* the handshake's flights and the tickets after it are small writes in a row */
		int one = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		SSL *ssl = SSL_new(s->tls.get());
		if (!ssl)
			return false;
		/* the socket is closed by free_conn() until the bufferevent owns it */
		c->bev = bufferevent_openssl_socket_new(s->base, fd, ssl, BUFFEREVENT_SSL_ACCEPTING,
							BEV_OPT_CLOSE_ON_FREE);
		if (!c->bev) {
			SSL_free(ssl);
			return false;
		}
		bufferevent_openssl_set_allow_dirty_shutdown(c->bev, 1);
		c->peer.ssl = ssl;
		if (!evbuffer_add_cb(bufferevent_get_output(c->bev), on_tls_output, c))
			return false;
	} else {
		if (!(c->pending = evbuffer_new()))
			return false;
		if (!(c->bev = bufferevent_socket_new(s->base, fd, BEV_OPT_CLOSE_ON_FREE)))
			return false;
	}
	bufferevent_setcb(c->bev, on_read, on_write, on_event, c);
	/* a client that reads nothing does not keep its connection by it */
	bufferevent_set_timeouts(c->bev, nullptr, &s->limits.request);
	if (c->peer.ssl)
		bufferevent_enable(c->bev, EV_READ | EV_WRITE);
	else
		bufferevent_disable(c->bev, EV_READ | EV_WRITE);	/* flush() writes a plain socket itself */
	return true;
}

void on_readable(evutil_socket_t, short, void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	if (!c->bev) {
		if (c->srv->speaks_tls) {
			event_free(c->reader);
			c->reader = nullptr;
		}
		if (!set_up(c)) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "out of memory for a connection");
			free_conn(c);
			return;
		}
		if (c->peer.ssl)
			return;	/* the handshake reads on */
	}
	/*
	 * One recv() without asking the socket first how much waits (as a
	 * bufferevent does); the bufferevent's own reads thaw its input alike.
	 */
	char bytes[4096];
	ssize_t n = recv(c->peer.fd, bytes, sizeof(bytes), 0);
	if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
		return;
	if (n == 0) {
		peer_closed(c);
		return;
	}
	evbuffer *in = bufferevent_get_input(c->bev);
	evbuffer_unfreeze(in, 0);
	bool taken = n > 0 && evbuffer_add(in, bytes, static_cast<size_t>(n)) == 0;
	evbuffer_freeze(in, 0);
	if (taken)
		on_read(c->bev, c);
	else
		free_conn(c);	/* failed, or out of memory */
}

void on_resume_accept(evutil_socket_t, short, void *arg)
{
	evconnlistener_enable(static_cast<Server *>(arg)->listener);
}

/* Out of descriptors: a waiting guest gives one back, and accepting pauses briefly instead of spinning. */
void on_accept_error(evconnlistener *listener, void *arg)
{
	Server *s = static_cast<Server *>(arg);
	int err = EVUTIL_SOCKET_ERROR();
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "accept on port %u: %s", s->port, strerror(err));
	if (Conn *victim = s->guests.oldest(has_spoken))
		free_conn(victim);
	evconnlistener_disable(listener);
	timeval pause = {0, 100 * 1000};
	evtimer_add(s->resume_accept, &pause);
}

/* A listening socket bound to `sa`; -1 (errno set) when it cannot be. Of IPv6 only when `v6only`. */
int listen_on(const sockaddr *sa, socklen_t len, bool v6only)
{
	fwutil::unique_fd fd(socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
	int one = 1, only = v6only ? 1 : 0;
	if (fd.fd < 0 || setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0 ||
	    (sa->sa_family == AF_INET6 && setsockopt(fd.fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only)) < 0) ||
	    bind(fd.fd, sa, len) < 0 || listen(fd.fd, listen_backlog) < 0)
		return -1;
	int kept = fd.fd;
	fd.fd = -1;
	return kept;
}

/*
 * The server's socket: "*" is one socket of both stacks (IPv4 peers come
 * as mapped addresses), or of IPv4 alone where the host has no IPv6;
 * else the one address given. -1 (logged) on failure.
 */
int server_socket(const char *address, int port)
{
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(port));
	sockaddr_in6 sa6{};
	sa6.sin6_family = AF_INET6;
	sa6.sin6_port = sa.sin_port;
	int fd = -1;
	bool any = address && strcmp(address, "*") == 0;
	if (!address || port <= 0 || port > 65535) {
		errno = EINVAL;
	} else if (any) {
		sa6.sin6_addr = in6addr_any;
		fd = listen_on(reinterpret_cast<sockaddr *>(&sa6), sizeof(sa6), false);
		if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)) {
			sa.sin_addr.s_addr = htonl(INADDR_ANY);
			fd = listen_on(reinterpret_cast<sockaddr *>(&sa), sizeof(sa), false);
		}
	} else if (inet_pton(AF_INET, address, &sa.sin_addr) == 1) {
		fd = listen_on(reinterpret_cast<sockaddr *>(&sa), sizeof(sa), false);
	} else if (inet_pton(AF_INET6, address, &sa6.sin6_addr) == 1) {
		fd = listen_on(reinterpret_cast<sockaddr *>(&sa6), sizeof(sa6), true);
	} else {
		errno = EINVAL;
	}
	if (fd < 0)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "cannot listen on %s:%d: %s",
			   address ? address : "(null)", port, strerror(errno));
	return fd;
}

int run(const char *address, int port, https_handler_t handler)
{
	if (!handler) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "no handler for port %d", port);
		return -1;
	}

	/* a guest that goes away mid-answer must cost an EPIPE, not the process */
	sigset_t pipe;
	sigemptyset(&pipe);
	sigaddset(&pipe, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

	if (port == tls_port && !prepare_certificate())
		return -1;

	fwutil::c_ptr<event_config, event_config_free> cfg(event_config_new());
	if (cfg)
		event_config_set_flag(cfg.get(), EVENT_BASE_FLAG_NOLOCK | EVENT_BASE_FLAG_EPOLL_USE_CHANGELIST);
	fwutil::c_ptr<event_base, event_base_free> base(cfg ? event_base_new_with_config(cfg.get()) : nullptr);
	if (!base) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "cannot make an event loop");
		return -1;
	}

	Server s(read_limits());
	s.base = base.get();
	s.speaks_tls = port == tls_port;
	s.handler = handler;
	s.port = static_cast<unsigned short>(port);
	s.request_tv = event_base_init_common_timeout(s.base, &s.limits.request);
	s.idle_tv = event_base_init_common_timeout(s.base, &s.limits.idle);
	fwutil::c_ptr<event, event_free> resume(evtimer_new(s.base, on_resume_accept, &s));
	fwutil::unique_fd fd(server_socket(address, port));
	if (fd.fd < 0)
		return -1;
	/* a backlog of 0: the socket listens already */
	fwutil::c_ptr<evconnlistener, evconnlistener_free> listener(
		evconnlistener_new(s.base, on_accept, &s, LEV_OPT_CLOSE_ON_FREE, 0, fd.fd));
	if (listener)
		fd.fd = -1;	/* the listener's now */
	if (!listener || !resume || !s.request_tv || !s.idle_tv) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "cannot serve on %s:%d: %s", address, port,
			   strerror(errno));
		return -1;
	}
	s.listener = listener.get();
	s.resume_accept = resume.get();
	evconnlistener_set_error_cb(s.listener, on_accept_error);
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "https", "serving %s on %s:%d", s.speaks_tls ? "https" : "http",
		   address, port);
	servers_running++;
	event_base_dispatch(s.base);
	servers_running--;
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "server on port %d stopped", port);
	return -1;
}

} // namespace

} // namespace https

int https_run_server(const char *address, int port, https_handler_t handler)
{
	try {
		return https::run(address, port, handler);
	} catch (...) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "server failed: out of memory");
		return -1;
	}
}

int https_send(https_conn_t *peer, const void *data, int length)
{
	https::Conn *c = https::current;
	if (!c || !peer || peer != &c->peer || !data || length < 0)
		return -1;
	if (length == 0)
		return 0;
	bool closing = !c->answered && !c->parser->keep_alive();
	if (!https::queue_answer(https::queue_of(c), static_cast<const char *>(data), static_cast<size_t>(length),
				 closing))
		return -1;
	c->answered = true;
	return length;
}
