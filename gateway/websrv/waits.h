/*
 * Guests' requests that wait for the daemon's notification to the web
 * server ("/goform/localMsg"): each under a tag of its own that the daemon
 * hands back in one field of the notification's data, each with a time
 * limit; or, for what the daemon does not notify, until the tables show it
 * done. A request whose guest goes away is dropped without an answer.
 */
#ifndef WEBSRV_WAITS_H
#define WEBSRV_WAITS_H

#include <event2/event.h>
#include <event2/http.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace websrv {

class Waits {
public:
	/* Answers the request: with the notification's data, or with nullptr when none came in time. */
	using Answer = std::function<void(evhttp_request *req, const std::string *data)>;

	Waits(event_base *base, int limit_s) : base_(base), limit_s_(limit_s) {}
	Waits(const Waits &) = delete;
	Waits &operator=(const Waits &) = delete;

	/* A fresh tag: letters and digits, unguessable, never in use. */
	std::string new_tag() const;
	/*
	 * `req` waits for a notification `msg` whose data carries `tag` in its
	 * field `field` (from 0, "~"-separated). False when it cannot wait (no
	 * timer); the caller answers it then.
	 */
	bool add(const std::string &tag, const std::string &msg, size_t field, evhttp_request *req, Answer answer);
	/*
	 * `req` waits until `done()` holds, looked at every 100 ms: answered
	 * with an empty data once it does, with nullptr when the time limit
	 * passed first. False when it cannot wait.
	 */
	bool add_until(evhttp_request *req, std::function<bool()> done, Answer answer);
	/* A notification arrived: answers the request it is for, if one waits. */
	void notify(const std::string &msg, const std::string &data);
	size_t size() const { return waiting_.size(); }

private:
	struct Entry {
		Waits *owner;
		std::string tag, msg;
		size_t field;
		evhttp_request *req;
		Answer answer;
		std::function<bool()> done;	/* add_until() only */
		std::unique_ptr<event, void (*)(event *)> timer{nullptr, event_free};
		std::unique_ptr<event, void (*)(event *)> poll{nullptr, event_free};
	};

	void finish(Entry &e, const std::string *data);
	static void on_timeout(evutil_socket_t, short, void *arg);
	static void on_poll(evutil_socket_t, short, void *arg);
	static void on_close(evhttp_connection *, void *arg);

	event_base *base_;
	int limit_s_;
	std::map<std::string, Entry> waiting_;
};

} // namespace websrv

#endif
