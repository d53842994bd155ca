/*
 * The page server's connection caps over evhttp: one guest address holds
 * at most so many connections, all together at most as many as the
 * descriptors allow; at a cap the oldest connection that has sent no byte
 * yet makes room (see platform/util/guest_conns.h). evhttp accepts by
 * itself, so each connection is made a filter bufferevent that sees its
 * first byte and its end, and its address is looked at once evhttp has
 * taken it; a connection refused or made room by is shut down, which
 * evhttp reads as the guest's close.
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
#include <unordered_set>
#include <vector>

#include "platform/util/guest_conns.h"

namespace websrv {

class GuestCaps {
public:
	/* For `http` bound to `listener`, whose accepting the caps pause and resume. */
	GuestCaps(event_base *base, evhttp *http, evconnlistener *listener, size_t per_guest, size_t total);
	~GuestCaps();
	GuestCaps(const GuestCaps &) = delete;
	GuestCaps &operator=(const GuestCaps &) = delete;

	bool ok() const { return check_ && resume_; }

	struct Conn {
		GuestCaps *caps = nullptr;
		bufferevent *bev = nullptr;
		event *flush = nullptr;	/* pushes a queued answer through the filter */
		bool heard = false;	/* a byte has come */
		bool going = false;	/* shut down; evhttp frees it */
		fwutil::GuestConns<Conn>::Link guest_link;
	};

private:
	static bufferevent *make_bev(event_base *base, void *caps);
	static bufferevent_filter_result on_input(evbuffer *src, evbuffer *dst, ev_ssize_t limit,
						  bufferevent_flush_mode mode, void *conn);
	static void on_output(evbuffer *buf, const evbuffer_cb_info *info, void *conn);
	static void on_flush(evutil_socket_t, short, void *conn);
	static void on_free(void *conn);
	static void on_check(evutil_socket_t, short, void *caps);
	static void on_resume(evutil_socket_t, short, void *caps);
	static void on_accept_error(evconnlistener *listener, void *caps);

	static bool spoke(Conn *c);
	void check(Conn *c);
	void shut(Conn *c);
	void pause_accepting(long ms);

	evconnlistener *listener_;
	size_t total_;
	std::unordered_set<Conn *> live_;	/* each holds a descriptor */
	bool told_full_ = false;
	fwutil::GuestConns<Conn> guests_;
	std::vector<Conn *> unchecked_;	/* taken by evhttp, their address not looked at yet */
	std::unique_ptr<event, void (*)(event *)> check_;
	std::unique_ptr<event, void (*)(event *)> resume_;
};

} // namespace websrv

#endif
