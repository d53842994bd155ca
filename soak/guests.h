/*
 * Guests asking the redirect server on 4433 for pages, as browsers behind a
 * portal do: each from a loopback address of its own (127.1.x.y, so the
 * server finds its station row), one request a second on a keep-alive
 * connection that it closes and opens anew every few requests. Every answer
 * must be the 302 to the guest's portal page; anything else is an error.
 * One thread, non-blocking sockets and epoll.
 */
#ifndef SOAK_GUESTS_H
#define SOAK_GUESTS_H

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace soak {

/* Guest `n`'s address and MAC address (n < 250 * 256). */
std::string guest_ip(int n);
std::string guest_mac(int n);

struct GuestFigures {
	long requests = 0, redirects = 0, connections = 0;
	long errors = 0;
	std::vector<std::string> first_errors;	/* the first few, for the report */
};

class Guests {
public:
	/* `portal`: the id every Location must carry. */
	Guests(int count, int portal, std::chrono::milliseconds interval, int requests_per_connection);
	~Guests();
	/* Runs until `stop` is set, then waits for the answers outstanding (5 s at most). */
	GuestFigures run(const std::atomic<bool> &stop);

private:
	struct Guest;
	bool connect_guest(Guest &g);
	void send_request(Guest &g);
	void on_readable(Guest &g);
	void fail(Guest &g, const std::string &why);
	void close_guest(Guest &g);

	int epoll_ = -1;
	int portal_;
	std::chrono::milliseconds interval_;
	int per_connection_;
	std::vector<Guest> guests_;
	GuestFigures figures_;
};

} // namespace soak

#endif
