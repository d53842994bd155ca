#include "sim/websrv/guest_caps.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <event2/buffer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace websrv {

namespace {

/* The listener's error callback gets evhttp's argument, not ours. */
GuestCaps *accepting;

} // namespace

GuestCaps::GuestCaps(event_base *base, evhttp *http, evconnlistener *listener, size_t per_guest, size_t total)
	: listener_(listener), total_(std::max<size_t>(1, total)), guests_(per_guest),
	  check_(event_new(base, -1, 0, on_check, this), event_free),
	  resume_(evtimer_new(base, on_resume, this), event_free)
{
	accepting = this;
	evhttp_set_bevcb(http, make_bev, this);
	evconnlistener_set_error_cb(listener, on_accept_error);
}

GuestCaps::~GuestCaps()
{
	/* evhttp frees the connections later, without us */
	for (Conn *c : live_)
		c->caps = nullptr;
	if (accepting == this)
		accepting = nullptr;
}

bufferevent *GuestCaps::make_bev(event_base *base, void *arg)
{
	GuestCaps *caps = static_cast<GuestCaps *>(arg);
	Conn *c = new (std::nothrow) Conn();
	bufferevent *socket = c ? bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE) : nullptr;
	if (socket) {
		c->caps = caps;
		c->flush = event_new(base, -1, 0, on_flush, c);
		c->bev = c->flush ? bufferevent_filter_new(socket, on_input, nullptr, BEV_OPT_CLOSE_ON_FREE, on_free, c)
				  : nullptr;
	}
	if (!c || !c->bev) {
		if (socket)
			bufferevent_free(socket);
		if (c && c->flush)
			event_free(c->flush);
		delete c;
		fprintf(stderr, "websrv: out of memory for a connection\n");
		return nullptr;	/* evhttp makes a plain one, uncounted */
	}
	evbuffer_add_cb(bufferevent_get_output(c->bev), on_output, c);
	caps->live_.insert(c);
	caps->unchecked_.push_back(c);
	event_active(caps->check_.get(), 0, 1);
	/*
	 * Each connection holds a descriptor: past the cap newcomers wait in
	 * the backlog until the one over it, made room for or refused, has gone.
	 */
	if (caps->live_.size() > caps->total_)
		evconnlistener_disable(caps->listener_);
	return c->bev;
}

bool GuestCaps::spoke(Conn *c)
{
	return c->heard || fwutil::unread_bytes(bufferevent_getfd(c->bev));
}

bufferevent_filter_result GuestCaps::on_input(evbuffer *src, evbuffer *dst, ev_ssize_t, bufferevent_flush_mode,
					       void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	if (!c->heard && evbuffer_get_length(src) > 0) {
		c->heard = true;
		if (c->caps && !c->going)
			c->caps->guests_.set_state(c, fwutil::GuestConns<Conn>::busy);
	}
	evbuffer_add_buffer(dst, src);
	return BEV_OK;
}

/*
 * A filter passes on an answer only while writing is enabled, and evhttp
 * enables it after queuing the answer: once evhttp's callback is done, the
 * answer is pushed on.
 */
void GuestCaps::on_output(evbuffer *, const evbuffer_cb_info *info, void *arg)
{
	if (info->n_added)
		event_active(static_cast<Conn *>(arg)->flush, 0, 1);
}

void GuestCaps::on_flush(evutil_socket_t, short, void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	bufferevent_event_cb events = nullptr;
	bufferevent_getcb(c->bev, nullptr, nullptr, &events, nullptr);
	if (events)	/* none once evhttp has let go of it */
		bufferevent_flush(c->bev, EV_WRITE, BEV_NORMAL);
}

void GuestCaps::on_free(void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	event_free(c->flush);
	if (GuestCaps *caps = c->caps) {
		caps->guests_.remove(c);
		caps->live_.erase(c);
		auto at = std::find(caps->unchecked_.begin(), caps->unchecked_.end(), c);
		if (at != caps->unchecked_.end())
			caps->unchecked_.erase(at);
		/* after the loop has run on, when the socket under it is closed too */
		if (caps->live_.size() <= caps->total_)
			caps->pause_accepting(0);
	}
	delete c;
}

void GuestCaps::on_check(evutil_socket_t, short, void *arg)
{
	GuestCaps *caps = static_cast<GuestCaps *>(arg);
	std::vector<Conn *> fresh;
	fresh.swap(caps->unchecked_);
	for (Conn *c : fresh)
		caps->check(c);
}

void GuestCaps::on_resume(evutil_socket_t, short, void *arg)
{
	GuestCaps *caps = static_cast<GuestCaps *>(arg);
	if (caps->live_.size() <= caps->total_)
		evconnlistener_enable(caps->listener_);
}

/* Out of descriptors all the same: accepting pauses briefly instead of spinning. */
void GuestCaps::on_accept_error(evconnlistener *, void *)
{
	int err = EVUTIL_SOCKET_ERROR();
	fprintf(stderr, "websrv: accept: %s\n", strerror(err));
	if (accepting)
		accepting->pause_accepting(100);
}

void GuestCaps::pause_accepting(long ms)
{
	if (ms > 0)
		evconnlistener_disable(listener_);
	timeval after = {ms / 1000, (ms % 1000) * 1000};
	evtimer_add(resume_.get(), &after);
}

void GuestCaps::shut(Conn *c)
{
	c->going = true;
	guests_.set_state(c, fwutil::GuestConns<Conn>::busy);
	shutdown(bufferevent_getfd(c->bev), SHUT_RDWR);
}

/* A connection evhttp has taken: counted under its guest, or shut down when no room is to be had. */
void GuestCaps::check(Conn *c)
{
	sockaddr_in peer{};
	socklen_t len = sizeof(peer);
	int fd = bufferevent_getfd(c->bev);
	if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET) {
		shut(c);
		return;
	}
	Conn *victim = nullptr;
	bool guest_full = false;
	bool room = guests_.room_for(peer.sin_addr.s_addr, total_, spoke, &victim, &guest_full);
	if (guest_full && guests_.note_full(peer.sin_addr.s_addr)) {
		char ip[INET_ADDRSTRLEN] = "";
		inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
		printf("websrv: guest %s holds %zu connections, as many as one guest may; "
		       "more close its oldest silent one or are refused\n",
		       ip, guests_.per_guest());
	} else if (!guest_full) {
		bool at_cap = victim || !room;
		if (at_cap && !told_full_)
			printf("websrv: %zu connections, as many as it keeps; "
			       "more close the oldest silent one or are refused\n",
			       guests_.size());
		told_full_ = at_cap || (told_full_ && guests_.size() > total_ / 2);	/* a line a flood, not a newcomer */
	}
	fflush(stdout);
	if (victim)
		shut(victim);
	if (!room) {
		shut(c);
		return;
	}
	guests_.add(c, peer.sin_addr.s_addr, c->heard ? fwutil::GuestConns<Conn>::busy : fwutil::GuestConns<Conn>::silent);
}

} // namespace websrv
