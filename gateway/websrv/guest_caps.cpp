#include "gateway/websrv/guest_caps.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace websrv {

namespace {

/* The listener's error callback and set_closecb() get no argument of ours. */
GuestCaps *instance;

} // namespace

GuestCaps::GuestCaps(event_base *base, evhttp *http, evconnlistener *listener, size_t per_guest, size_t total)
	: listener_(listener), total_(std::max<size_t>(1, total)), guests_(per_guest),
	  check_(event_new(base, -1, 0, on_check, this), event_free),
	  resume_(evtimer_new(base, on_resume, this), event_free)
{
	instance = this;
	evhttp_set_bevcb(http, make_bev, this);
	evconnlistener_set_error_cb(listener, on_accept_error);
}

GuestCaps::~GuestCaps()
{
	/* evhttp frees the connections later, without us */
	for (Conn *c : live_) {
		if (c->evcon)
			evhttp_connection_set_closecb(c->evcon, c->then, c->then_arg);
		evbuffer_remove_cb_entry(bufferevent_get_input(c->bev), c->input_cb);
		delete c;
	}
	if (instance == this)
		instance = nullptr;
}

void GuestCaps::set_closecb(evhttp_connection *evcon, CloseCb cb, void *arg)
{
	if (instance) {
		auto at = instance->by_evcon_.find(evcon);
		if (at != instance->by_evcon_.end()) {
			at->second->then = cb;
			at->second->then_arg = arg;
			return;
		}
	}
	evhttp_connection_set_closecb(evcon, cb, arg);
}

bufferevent *GuestCaps::make_bev(event_base *base, void *arg)
{
	GuestCaps *caps = static_cast<GuestCaps *>(arg);
	Conn *c = new (std::nothrow) Conn();
	if (c) {
		c->caps = caps;
		c->bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
	}
	if (c && c->bev)
		c->input_cb = evbuffer_add_cb(bufferevent_get_input(c->bev), on_input, c);
	if (!c || !c->input_cb) {
		if (c && c->bev)
			bufferevent_free(c->bev);
		delete c;
		fprintf(stderr, "websrv: out of memory for a connection\n");
		return nullptr;	/* evhttp makes one of its own, uncounted */
	}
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

void GuestCaps::on_input(evbuffer *, const evbuffer_cb_info *info, void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	if (info->n_added == 0 || c->heard)
		return;
	c->heard = true;
	if (!c->going)
		c->caps->guests_.set_state(c, fwutil::GuestConns<Conn>::busy);
}

void GuestCaps::on_close(evhttp_connection *evcon, void *arg)
{
	Conn *c = static_cast<Conn *>(arg);
	CloseCb then = c->then;
	void *then_arg = c->then_arg;
	c->caps->forget(c);
	if (then)
		then(evcon, then_arg);
}

void GuestCaps::forget(Conn *c)
{
	evbuffer_remove_cb_entry(bufferevent_get_input(c->bev), c->input_cb);
	guests_.remove(c);
	live_.erase(c);
	if (c->evcon)
		by_evcon_.erase(c->evcon);
	auto at = std::find(unchecked_.begin(), unchecked_.end(), c);
	if (at != unchecked_.end())
		unchecked_.erase(at);
	delete c;
	/* after the loop has run on, when evhttp has closed the socket too */
	if (live_.size() <= total_)
		pause_accepting(0);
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
	if (instance)
		instance->pause_accepting(100);
}

void GuestCaps::pause_accepting(long ms)
{
	if (ms > 0)
		evconnlistener_disable(listener_);
	timeval after = {ms / 1000, (ms % 1000) * 1000};
	evtimer_add(resume_.get(), &after);
}

bool GuestCaps::spoke(Conn *c)
{
	return c->heard || fwutil::unread_bytes(bufferevent_getfd(c->bev));
}

void GuestCaps::shut(Conn *c)
{
	c->going = true;
	guests_.set_state(c, fwutil::GuestConns<Conn>::busy);
	shutdown(bufferevent_getfd(c->bev), SHUT_RDWR);
}

/* A connection evhttp has taken: followed to its end and counted under its guest, or shut down. */
void GuestCaps::check(Conn *c)
{
	/* evhttp's callbacks carry its connection */
	void *arg = nullptr;
	bufferevent_getcb(c->bev, nullptr, nullptr, nullptr, &arg);
	evhttp_connection *evcon = static_cast<evhttp_connection *>(arg);
	if (!evcon || evhttp_connection_get_bufferevent(evcon) != c->bev) {
		fprintf(stderr, "websrv: a connection whose end cannot be followed is refused\n");
		shutdown(bufferevent_getfd(c->bev), SHUT_RDWR);
		forget(c);
		return;
	}
	c->evcon = evcon;
	by_evcon_[evcon] = c;
	evhttp_connection_set_closecb(evcon, on_close, c);

	sockaddr_in peer{};
	socklen_t len = sizeof(peer);
	if (getpeername(bufferevent_getfd(c->bev), reinterpret_cast<sockaddr *>(&peer), &len) != 0 ||
	    peer.sin_family != AF_INET) {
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
