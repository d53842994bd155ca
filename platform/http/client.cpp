#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfm.h"
#include "platform/http/response.h"
#include "prod_common_debug.h"

namespace http {

namespace {

using clock = std::chrono::steady_clock;

constexpr long connect_timeout_s = 5;
constexpr long total_timeout_s = 15;

struct Target {
	sockaddr_in addr{};
	std::string host;	/* as in the URL, with its port: the Host header */
	std::string target;	/* path and query */
};

/* "http://A.B.C.D[:PORT][/target]"; a target with spaces or controls would split the request. */
bool parse_url(const char *url, Target &t)
{
	static const char scheme[] = "http://";
	if (strncmp(url, scheme, sizeof(scheme) - 1) != 0)
		return false;
	const char *host = url + sizeof(scheme) - 1;
	const char *at = host + strcspn(host, ":/?");
	std::string address(host, at);
	long port = 80;
	if (*at == ':') {
		char *end;
		port = strtol(at + 1, &end, 10);
		if (end == at + 1 || port <= 0 || port > 65535)
			return false;
		at = end;
	}
	if (*at && *at != '/' && *at != '?')
		return false;
	t.addr.sin_family = AF_INET;
	t.addr.sin_port = htons(static_cast<uint16_t>(port));
	if (inet_pton(AF_INET, address.c_str(), &t.addr.sin_addr) != 1)
		return false;
	t.host.assign(host, at);
	t.target = *at == '/' ? at : std::string("/") + at;
	for (unsigned char c : t.target)
		if (c <= ' ' || c == 0x7f)
			return false;
	return true;
}

long setting_seconds(const char *key, long fallback)
{
	int v = prod_cfm_get_int_val(key);
	return v > 0 ? v : fallback;
}

/* Waits for `events` on `fd` until `deadline`: > 0 ready, 0 time out, < 0 error (errno). */
int wait_for(int fd, short events, clock::time_point deadline)
{
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
		if (left <= 0)
			return 0;
		pollfd p{fd, events, 0};
		int n = poll(&p, 1, static_cast<int>(left < 60000 ? left : 60000));
		if (n > 0 || (n < 0 && errno != EINTR))
			return n;
	}
}

/* This thread's connection, kept between its requests. */
struct Kept {
	int fd = -1;
	sockaddr_in peer{};

	~Kept() { drop(); }
	void drop()
	{
		if (fd >= 0)
			close(fd);
		fd = -1;
	}
	/* Open to `addr`, and the server has neither closed it nor sent anything unasked. */
	bool usable_for(const sockaddr_in &addr) const
	{
		if (fd < 0 || peer.sin_addr.s_addr != addr.sin_addr.s_addr || peer.sin_port != addr.sin_port)
			return false;
		pollfd p{fd, POLLIN, 0};
		return poll(&p, 1, 0) == 0;
	}
};

thread_local Kept kept;

/* A connected non-blocking socket, or -1 with the reason in `why`. */
int connect_to(const sockaddr_in &addr, clock::time_point deadline, std::string &why)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		why = std::string("socket: ") + strerror(errno);
		return -1;
	}
	if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0)
		return fd;
	int err = errno;
	if (err == EINPROGRESS) {
		int ready = wait_for(fd, POLLOUT, deadline);
		socklen_t len = sizeof(err);
		if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
			return fd;
		if (ready == 0)
			err = ETIMEDOUT;
		else if (ready < 0)
			err = errno;
	}
	close(fd);
	why = std::string("connect: ") + strerror(err);
	return -1;
}

enum class Outcome { answered, lost_before_answer, failed };

/* Sends `request` on `fd` and reads the answer into `reader` until `deadline`. */
Outcome exchange(int fd, const std::string &request, ResponseReader &reader, clock::time_point deadline,
		 std::string &why)
{
	/* A close or reset before any byte of the answer: the server may never have seen the request. */
	auto lost = [&](const char *what, int err) {
		why = err ? std::string(what) + ": " + strerror(err) : what;
		return reader.started() || (err && err != EPIPE && err != ECONNRESET) ? Outcome::failed
										      : Outcome::lost_before_answer;
	};
	for (size_t sent = 0; sent < request.size();) {
		ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
		if (n >= 0) {
			sent += static_cast<size_t>(n);
			continue;
		}
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN)
			return lost("send", errno);
		int ready = wait_for(fd, POLLOUT, deadline);
		if (ready <= 0)
			return lost("send", ready == 0 ? ETIMEDOUT : errno);
	}
	char buf[4096];
	for (;;) {
		ssize_t n = recv(fd, buf, sizeof(buf), 0);
		ResponseReader::Status status;
		if (n > 0)
			status = reader.feed(buf, static_cast<size_t>(n));
		else if (n == 0) {
			if (!reader.started())
				return lost("closed without an answer", 0);
			status = reader.finish();
		} else if (errno == EINTR)
			continue;
		else if (errno != EAGAIN)
			return lost("recv", errno);
		else {
			int ready = wait_for(fd, POLLIN, deadline);
			if (ready <= 0)
				return lost("recv", ready == 0 ? ETIMEDOUT : errno);
			continue;
		}
		switch (status) {
		case ResponseReader::need_more:
			continue;
		case ResponseReader::done:
			return Outcome::answered;
		case ResponseReader::too_large:
			why = "answer over " + std::to_string(max_answer) + " bytes";
			return Outcome::failed;
		case ResponseReader::bad:
			why = "no whole HTTP answer";
			return Outcome::failed;
		}
	}
}

char *post(const char *url)
{
	Target t;
	if (!parse_url(url, t)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "http", "post refused: not an http URL to an IPv4 address");
		return nullptr;
	}
	const auto start = clock::now();
	const auto deadline = start + std::chrono::seconds(setting_seconds("https.timeout.total", total_timeout_s));
	auto connect_by = start + std::chrono::seconds(setting_seconds("https.timeout.connect", connect_timeout_s));
	if (connect_by > deadline)
		connect_by = deadline;
	const std::string request = "POST " + t.target + " HTTP/1.1\r\nHost: " + t.host +
				    "\r\nContent-Length: 0\r\n\r\n";
	std::string why;
	for (int attempt = 0;; attempt++) {
		bool reused = attempt == 0 && kept.usable_for(t.addr);
		if (!reused) {
			kept.drop();
			kept.fd = connect_to(t.addr, connect_by, why);
			if (kept.fd < 0)
				break;
			kept.peer = t.addr;
		}
		ResponseReader reader;
		Outcome o = exchange(kept.fd, request, reader, deadline, why);
		if (o == Outcome::answered) {
			if (!reader.keep_alive())
				kept.drop();
			char *text = static_cast<char *>(malloc(reader.text().size() + 1));
			if (!text) {
				why = "out of memory";
				break;
			}
			memcpy(text, reader.text().data(), reader.text().size());
			text[reader.text().size()] = '\0';
			return text;
		}
		kept.drop();
		/* the server closed the kept connection as the request went: it never saw it */
		if (!(reused && o == Outcome::lost_before_answer))
			break;
	}
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "http", "post failed: %s", why.c_str());
	return nullptr;
}

} // namespace

} // namespace http

char *http_post(const char *url)
{
	if (!url)
		return nullptr;
	try {
		return http::post(url);
	} catch (...) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "http", "post failed: out of memory");
		return nullptr;
	}
}
