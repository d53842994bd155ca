/*
 * The page server's connection caps over evhttp: one guest address holds
 * at most so many connections, all together at most as many as the
 * descriptors allow; at a cap the oldest connection that has sent no byte
 * yet makes room (see platform/util/guest_conns.h). evhttp accepts by
 * itself and has no hook for a connection's start or end, so each is
 * looked at once evhttp has taken it: its first byte is seen on its input
 * buffer, its end by its close callback, which this unit owns (others set
 * theirs through set_closecb()). A connection refused or made room by is
 * shut down, which evhttp reads as the guest's close.
 */
#ifndef WEBSRV_GUEST_CAPS_H
#define WEBSRV_GUEST_CAPS_H

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/util/guest_conns.h"

namespace websrv {

class GuestCaps {
public:
	using CloseCb = void (*)(evhttp_connection *, void *);

	/* For `http` bound to `listener`, whose accepting the caps pause and resume. One a process. */
	GuestCaps(event_base *base, evhttp *http, evconnlistener *listener, size_t per_guest, size_t total);
	~GuestCaps();
	GuestCaps(const GuestCaps &) = delete;
	GuestCaps &operator=(const GuestCaps &) = delete;

	bool ok() const { return check_ && resume_; }

	/* evhttp_connection_set_closecb() for a connection that may be counted here. */
	static void set_closecb(evhttp_connection *evcon, CloseCb cb, void *arg);

	struct Conn {
		GuestCaps *caps = nullptr;
		bufferevent *bev = nullptr;
		evbuffer_cb_entry *input_cb = nullptr;
		evhttp_connection *evcon = nullptr;
		bool heard = false;	/* a byte has come */
		bool going = false;	/* shut down; evhttp frees it */
		CloseCb then = nullptr;	/* the close callback others set */
		void *then_arg = nullptr;
		fwutil::GuestConns<Conn>::Link guest_link;
	};

private:
	static bufferevent *make_bev(event_base *base, void *caps);
	static void on_input(evbuffer *buf, const evbuffer_cb_info *info, void *conn);
	static void on_close(evhttp_connection *evcon, void *conn);
	static void on_check(evutil_socket_t, short, void *caps);
	static void on_resume(evutil_socket_t, short, void *caps);
	static void on_accept_error(evconnlistener *listener, void *caps);
	static bool spoke(Conn *c);

	void check(Conn *c);
	void forget(Conn *c);
	void shut(Conn *c);
	void pause_accepting(long ms);

	evconnlistener *listener_;
	size_t total_;
	bool told_full_ = false;
	fwutil::GuestConns<Conn> guests_;
	std::unordered_set<Conn *> live_;	/* each holds a descriptor */
	std::unordered_map<evhttp_connection *, Conn *> by_evcon_;
	std::vector<Conn *> unchecked_;	/* taken by evhttp, not looked at yet */
	std::unique_ptr<event, void (*)(event *)> check_;
	std::unique_ptr<event, void (*)(event *)> resume_;
};

} // namespace websrv

#endif
