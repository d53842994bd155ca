/*
 * Drives all simulated guests through one loop in run(). Each pass first fails overdue requests
 * and starts those that are due, then handles socket events. send_request() connects if needed and
 * only queues its bytes; run() writes them once the socket is writable, and on_readable() gathers
 * and checks the answer. fail() counts an error and closes the connection, and a closed guest
 * keeps fd -1 until its next request reconnects. Nothing here is locked, so one thread must own
 * the object.
 */
#include "guests.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace soak {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kAnswerLimit = 5s;
constexpr size_t kKeptErrors = 10;

} // namespace

std::string guest_ip(int n) { return "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1); }

std::string guest_mac(int n)
{
	char buf[18];
	// Guest 300 is 0x12C and gets 02:00:01:00:01:2C: 17 characters and the NUL fill the buffer.
	snprintf(buf, sizeof(buf), "02:00:01:00:%02X:%02X", (n >> 8) & 0xff, n & 0xff);
	return buf;
}

struct Guests::Guest {
	int n = 0;
	int fd = -1;
	bool waiting = false;		/* a request out, its answer not yet complete */
	int on_connection = 0;		/* requests sent on this connection */
	// `due` is the earliest time for the next request; `sent` starts the answer limit and also
	// sets the next `due`.
	Clock::time_point due, sent;
	std::string out, in;
};

Guests::Guests(int count, int portal, std::chrono::milliseconds interval, int requests_per_connection)
	: portal_(portal), interval_(interval), per_connection_(requests_per_connection), guests_(count)
{
	epoll_ = epoll_create1(EPOLL_CLOEXEC);
	if (epoll_ < 0)
		throw std::runtime_error(std::string("epoll_create1: ") + strerror(errno));
	auto start = Clock::now();
	for (int i = 0; i < count; i++) {
		guests_[i].n = i;
		// With 20 guests and an interval of 1000 ms, guest 5 starts after 250 ms.
		guests_[i].due = start + interval_ * i / count;	/* spread over one interval */
	}
}

Guests::~Guests()
{
	for (Guest &g : guests_)
		close_guest(g);
	close(epoll_);
}

void Guests::fail(Guest &g, const std::string &why)
{
	figures_.errors++;
	if (figures_.first_errors.size() < kKeptErrors)
		figures_.first_errors.push_back("guest " + guest_ip(g.n) + ": " + why);
	close_guest(g);
	// Waiting a full interval keeps a guest from retrying in a tight loop against a server that is
	// down.
	g.due = Clock::now() + interval_;
}

void Guests::close_guest(Guest &g)
{
	// Closing the socket also takes it out of the epoll set.
	if (g.fd >= 0)
		close(g.fd);
	g.fd = -1;
	g.waiting = false;
	g.on_connection = 0;
	g.in.clear();
	g.out.clear();
}

bool Guests::connect_guest(Guest &g)
{
	g.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	sockaddr_in from{}, to{};
	from.sin_family = to.sin_family = AF_INET;
	// Binding to the guest's own address is what makes the server see separate guests; the port is
	// left at 0 for the kernel to choose.
	inet_pton(AF_INET, guest_ip(g.n).c_str(), &from.sin_addr);
	to.sin_port = htons(4433);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	int one = 1;
	setsockopt(g.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (g.fd < 0 || bind(g.fd, reinterpret_cast<sockaddr *>(&from), sizeof(from)) != 0 ||
	    (connect(g.fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0 && errno != EINPROGRESS)) {
		fail(g, std::string("connect: ") + strerror(errno));
		return false;
	}
	epoll_event ev{};
	ev.events = EPOLLIN | EPOLLOUT;
	// The pointer stays good because guests_ gets its full size in the constructor and is not
	// resized.
	ev.data.ptr = &g;
	epoll_ctl(epoll_, EPOLL_CTL_ADD, g.fd, &ev);
	figures_.connections++;
	return true;
}

void Guests::send_request(Guest &g)
{
	if (g.fd < 0 && !connect_guest(g))
		return;
	// With 3 requests per connection, the third asks the server to close, and on_readable() closes
	// our side once its answer is in.
	bool last = ++g.on_connection >= per_connection_;
	g.out += "GET /soak/" + std::to_string(g.n) + "?r=" + std::to_string(figures_.requests) +
		 " HTTP/1.1\r\nHost: example.test\r\nUser-Agent: soak\r\n" +
		 (last ? "Connection: close\r\n" : "") + "\r\n";
	g.waiting = true;
	g.sent = Clock::now();
	figures_.requests++;
	epoll_event ev{};
	// run() stops watching for EPOLLOUT when the queue is empty, so it must be asked for again
	// here.
	ev.events = EPOLLIN | EPOLLOUT;
	ev.data.ptr = &g;
	epoll_ctl(epoll_, EPOLL_CTL_MOD, g.fd, &ev);
}

/* Takes a complete answer off `in`: its status line and Location; false while incomplete. */
static bool take_answer(std::string *in, std::string *status, std::string *location)
{
	size_t end = in->find("\r\n\r\n");
	if (end == std::string::npos)
		return false;
	// Keeps the line end of the last header, so that the loop finds that line too.
	std::string head = in->substr(0, end + 2);
	size_t length = 0;
	for (size_t at = 0, nl; (nl = head.find("\r\n", at)) != std::string::npos; at = nl + 2) {
		std::string line = head.substr(at, nl - at);
		if (at == 0)
			*status = line;
		else if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
			length = strtoul(line.c_str() + 15, nullptr, 10);
		else if (strncasecmp(line.c_str(), "Location:", 9) == 0)
			*location = line.substr(line.find_first_not_of(' ', 9));
	}
	// With the blank line found at 100 and a Content-Length of 20, 124 bytes are needed. Without
	// the header the body counts as empty.
	if (in->size() < end + 4 + length)
		return false;
	in->erase(0, end + 4 + length);
	return true;
}

void Guests::on_readable(Guest &g)
{
	char buf[8192];
	ssize_t n;
	while ((n = read(g.fd, buf, sizeof(buf))) > 0)
		g.in.append(buf, static_cast<size_t>(n));
	bool eof = n == 0;
	if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
		return fail(g, std::string("read: ") + strerror(errno));
	std::string status, location;
	if (g.waiting && take_answer(&g.in, &status, &location)) {
		std::string page = "?ID=" + std::to_string(portal_) + "?data=";
		if (status.rfind("HTTP/1.1 302 ", 0) != 0 || location.find(page) == std::string::npos)
			return fail(g, "answer \"" + status + "\", Location \"" + location + "\"");
		figures_.redirects++;
		g.waiting = false;
		// Counted from the sending, so a slow answer does not lower the rate: sent at 0 ms and
		// answered at 300 ms, the next is still due at 1000 ms for a 1000 ms interval.
		g.due = g.sent + interval_;
		if (g.on_connection >= per_connection_)
			close_guest(g);
	}
	if (!eof || g.fd < 0)
		return;
	// The server may close a connection it answered; one that it drops with a request out is an error.
	if (g.waiting)
		return fail(g, "connection closed before the answer (" + std::to_string(g.in.size()) + " bytes in)");
	close_guest(g);
}

GuestFigures Guests::run(const std::atomic<bool> &stop)
{
	epoll_event events[256];
	Clock::time_point drain_until{};
	for (;;) {
		auto now = Clock::now();
		bool stopping = stop.load();
		// A zero time point means that draining has not begun, so the deadline is set just once.
		if (stopping && drain_until == Clock::time_point())
			drain_until = now + kAnswerLimit;
		bool outstanding = false;
		for (Guest &g : guests_) {
			if (g.waiting && now - g.sent > kAnswerLimit)
				fail(g, "no answer within 5 s");
			else if (!stopping && !g.waiting && now >= g.due)
				send_request(g);
			outstanding = outstanding || g.waiting;
		}
		if (stopping && (!outstanding || now > drain_until))
			break;
		// The 5 ms limit brings the loop back to due times, overdue answers and `stop` even when
		// no socket has events.
		int n = epoll_wait(epoll_, events, 256, 5);
		for (int i = 0; i < n; i++) {
			Guest &g = *static_cast<Guest *>(events[i].data.ptr);
			if (g.fd < 0)
				continue;
			// When there is input as well, it is read first, since an answer may have arrived just
			// before the connection ended.
			if (events[i].events & (EPOLLERR | EPOLLHUP) && !(events[i].events & EPOLLIN)) {
				int err = 0;
				socklen_t len = sizeof(err);
				getsockopt(g.fd, SOL_SOCKET, SO_ERROR, &err, &len);
				fail(g, std::string("socket: ") + strerror(err));
				continue;
			}
			if (events[i].events & EPOLLOUT && !g.out.empty()) {
				ssize_t w = write(g.fd, g.out.data(), g.out.size());
				if (w < 0 && errno != EAGAIN) {
					fail(g, std::string("write: ") + strerror(errno));
					continue;
				}
				// After a partial write the rest stays queued, and EPOLLOUT stays on to send it.
				if (w > 0)
					g.out.erase(0, static_cast<size_t>(w));
				// A connected socket is nearly always writable, so leaving EPOLLOUT on with
				// nothing to send would make epoll_wait return at once, over and over.
				if (g.out.empty()) {
					epoll_event ev{};
					ev.events = EPOLLIN;
					ev.data.ptr = &g;
					epoll_ctl(epoll_, EPOLL_CTL_MOD, g.fd, &ev);
				}
			}
			if (events[i].events & (EPOLLIN | EPOLLHUP))
				on_readable(g);
		}
	}
	return figures_;
}

} // namespace soak
