/*
 * A raw HTTP client for the server tests: bytes out exactly as written,
 * answers in as received, and whether the server closed the connection.
 */
#ifndef TESTS_UNIT_HTTPS_HTTP_CLIENT_H
#define TESTS_UNIT_HTTPS_HTTP_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

class RawClient {
public:
	/* Connects to 127.0.0.1:`port` from `source` (any 127/8 address: a distinct guest). */
	explicit RawClient(int port, const char *source = "127.0.0.1")
	{
		fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in src{};
		src.sin_family = AF_INET;
		inet_pton(AF_INET, source, &src.sin_addr);
		bind(fd_, reinterpret_cast<sockaddr *>(&src), sizeof(src));
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(static_cast<uint16_t>(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
	}
	~RawClient() { close(fd_); }
	RawClient(const RawClient &) = delete;
	RawClient &operator=(const RawClient &) = delete;

	bool connected() const { return connected_; }
	int fd() const { return fd_; }

	bool send(const std::string &data) const
	{
		size_t off = 0;
		while (off < data.size()) {
			ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
			if (n <= 0)
				return false;
			off += static_cast<size_t>(n);
		}
		return true;
	}

	/* One answer: its head and a Content-Length body; "" when none came in time. */
	std::string response(std::chrono::milliseconds timeout = std::chrono::seconds(5))
	{
		auto end = std::chrono::steady_clock::now() + timeout;
		for (;;) {
			size_t head_end = pending_.find("\r\n\r\n");
			if (head_end != std::string::npos) {
				size_t body_at = head_end + 4;
				size_t cl = pending_.find("Content-Length: ");
				size_t body_len = cl != std::string::npos && cl < head_end
							  ? strtoul(pending_.c_str() + cl + 16, nullptr, 10)
							  : 0;
				if (pending_.size() >= body_at + body_len) {
					std::string one = pending_.substr(0, body_at + body_len);
					pending_.erase(0, body_at + body_len);
					return one;
				}
			}
			if (!fill(end))
				return "";
		}
	}

	/* Everything until the server closes; `closed` tells whether it did in time. */
	std::string until_closed(bool &closed, std::chrono::milliseconds timeout = std::chrono::seconds(5))
	{
		auto end = std::chrono::steady_clock::now() + timeout;
		while (fill(end)) {
		}
		closed = eof_;
		std::string all = pending_;
		pending_.clear();
		return all;
	}

	/* True when the server closed within `timeout` (nothing else arriving). */
	bool closed_within(std::chrono::milliseconds timeout)
	{
		bool closed = false;
		until_closed(closed, timeout);
		return closed;
	}

private:
	/* Reads what comes until `end`; false at the end of the stream or the time. */
	bool fill(std::chrono::steady_clock::time_point end)
	{
		if (eof_)
			return false;
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return false;
		pollfd p{fd_, POLLIN, 0};
		if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
			return false;
		char buf[16384];
		ssize_t n = recv(fd_, buf, sizeof(buf), 0);
		if (n <= 0) {
			eof_ = true;	/* an orderly close or a reset: either way the server is gone */
			return false;
		}
		pending_.append(buf, static_cast<size_t>(n));
		return true;
	}

	int fd_ = -1;
	bool connected_ = false;
	bool eof_ = false;
	std::string pending_;
};

#endif
