/*
 * Control requests: one datagram out, one status datagram back, bounded wait.
 * One socket serves every request of the process, one request at a time. It
 * is closed after a timeout or any error, so that a late answer can never be
 * taken for the answer to the next request; the next request opens a new one.
 * Requests go to the module's path each time, so a reloaded module is reached
 * without a reopen.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "km_portal.h"
#include "platform/kmod/proto.h"
#include "platform/kmod/unix_addr.h"

namespace kmod {

namespace {

/* each of the send and the wait for the answer */
constexpr int kReplyTimeoutMs = 2000;

std::string build_request(const char *op, const cJSON *msg)
{
	std::string dgram = op;
	dgram += '\n';
	if (msg) {
		char *text = cJSON_PrintUnformatted(msg);
		if (!text)
			throw std::bad_alloc();
		dgram += text;
		cJSON_free(text);
	}
	return dgram;
}

/* Whether sender `from` (`len` bytes of it) is the path the module is bound to. */
bool is_module(const sockaddr_un &from, socklen_t len, const sockaddr_un &module)
{
	size_t head = offsetof(sockaddr_un, sun_path);
	size_t want = strlen(module.sun_path);
	return len > head && strnlen(from.sun_path, len - head) == want &&
	       memcmp(from.sun_path, module.sun_path, want) == 0;
}

/* The reason of this thread's last refused request. */
thread_local std::string last_refusal;

/* 0 for the module's "0", -1 with EPERM for its refusal ("-1 <reason>"). */
int status_of(const char *reply, ssize_t len)
{
	if (len == 1 && reply[0] == '0')
		return 0;
	std::string text(reply, static_cast<size_t>(len));
	last_refusal = text.compare(0, 3, "-1 ") == 0 ? text.substr(3) : "";
	/* the module refused the request; the stand-in of an unloaded one says so */
	errno = last_refusal == kNotLoaded ? ENODEV : EPERM;
	return -1;
}

class Channel {
public:
	/* The module's status for one request; -1 with errno when there is none. */
	int request(const std::string &dgram, const sockaddr_un &to)
	{
		std::lock_guard<std::mutex> guard(mu_);
		if (fd_ < 0 && !open_socket())
			return -1;
		int rc = exchange(dgram, to);
		/* a refusal is an answer too: only then is nothing left in flight */
		if (rc < 0 && errno != EPERM && errno != ENODEV)
			close_socket();
		return rc;
	}

private:
	bool open_socket()
	{
		int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return false;
		/* an autobound abstract address, so the module can answer and nothing is left behind */
		sa_family_t family = AF_UNIX;
		if (bind(fd, reinterpret_cast<sockaddr *>(&family), sizeof(family)) < 0) {
			int err = errno;
			close(fd);
			errno = err;
			return false;
		}
		int sndbuf = static_cast<int>(kMaxMessage + 1024);
		setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
		/* a module that stopped reading fills its queue, and sendto would block for good */
		timeval send_limit = {kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
		setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof(send_limit));
		fd_ = fd;
		return true;
	}

	void close_socket()
	{
		int err = errno;
		close(fd_);
		fd_ = -1;
		errno = err;
	}

	int exchange(const std::string &dgram, const sockaddr_un &to)
	{
		ssize_t sent;
		do
			sent = sendto(fd_, dgram.data(), dgram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
				      sizeof(to));
		while (sent < 0 && errno == EINTR);
		if (sent < 0) {
			if (errno == EAGAIN)
				errno = ETIMEDOUT;
			return -1;
		}
		return wait_reply(to);
	}

	/* Only the module's own answer counts: the kept socket's address is no secret. */
	int wait_reply(const sockaddr_un &module)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
		for (;;) {
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - std::chrono::steady_clock::now());
			pollfd p = {fd_, POLLIN, 0};
			int n = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count()) + 1) : 0;
			if (n < 0 && errno == EINTR)
				continue;
			if (n == 0)
				errno = ETIMEDOUT;
			if (n <= 0)
				return -1;

			char reply[256];
			sockaddr_un from;
			socklen_t from_len = sizeof(from);
			ssize_t len = recvfrom(fd_, reply, sizeof(reply), MSG_DONTWAIT,
					       reinterpret_cast<sockaddr *>(&from), &from_len);
			if (len < 0 && (errno == EINTR || errno == EAGAIN))
				continue;
			if (len < 0)
				return -1;
			if (is_module(from, from_len, module))
				return status_of(reply, len);
			/* someone else's datagram: dropped */
		}
	}

	std::mutex mu_;
	int fd_ = -1;
};

/* Never destroyed: a thread may still send while the process exits. */
Channel &channel()
{
	static Channel *c = new Channel;
	return *c;
}

int request(const char *op, const cJSON *msg)
{
	last_refusal.clear();
	std::string dgram = build_request(op, msg);
	if (dgram.size() > kMaxMessage) {
		errno = EMSGSIZE;
		return -1;
	}
	sockaddr_un to;
	if (!make_addr(kControlPath, &to)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	return channel().request(dgram, to);
}

int safe_request(const char *op, const cJSON *msg)
{
	try {
		return request(op, msg);
	} catch (const std::bad_alloc &) {
		errno = ENOMEM;
		return -1;
	}
}

int message_request(const char *op, const cJSON *msg)
{
	if (!cJSON_IsObject(msg)) {
		errno = EINVAL;
		return -1;
	}
	return safe_request(op, msg);
}

} // namespace

} // namespace kmod

int km_portal_enable(void) { return kmod::safe_request(kmod::kOpEnable, nullptr); }
int km_portal_accesspoint_auth_enable(void) { return kmod::safe_request(kmod::kOpApAuthEnable, nullptr); }
int km_portal_disable(void) { return kmod::safe_request(kmod::kOpDisable, nullptr); }
int km_portal_accesspoint_auth_disable(void) { return kmod::safe_request(kmod::kOpApAuthDisable, nullptr); }
int km_portal_clear_white_list(cJSON *msg) { return kmod::message_request(kmod::kOpClearWhiteList, msg); }
int km_portal_add_white_list(cJSON *msg) { return kmod::message_request(kmod::kOpAddWhiteList, msg); }
int km_portal_add_auth_user(cJSON *msg) { return kmod::message_request(kmod::kOpAddAuthUser, msg); }
int km_portal_del_auth_user(cJSON *msg) { return kmod::message_request(kmod::kOpDelAuthUser, msg); }
int km_portal_clear_auth_user(void) { return kmod::safe_request(kmod::kOpClearAuthUser, nullptr); }
int km_portal_set_expire_time(cJSON *msg) { return kmod::message_request(kmod::kOpSetExpireTime, msg); }
int km_portal_set_aging_time(cJSON *msg) { return kmod::message_request(kmod::kOpSetAgingTime, msg); }

const char *km_portal_refusal(void) { return kmod::last_refusal.c_str(); }

int km_portal_clear_interface_auth_info(void)
{
	return kmod::safe_request(kmod::kOpClearInterfaceAuthInfo, nullptr);
}

int km_portal_add_interface_auth_info(cJSON *msg)
{
	return kmod::message_request(kmod::kOpAddInterfaceAuthInfo, msg);
}
