/* Control requests: one datagram out, one status datagram back, bounded wait. */
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "km_portal.h"
#include "platform/kmod/proto.h"
#include "platform/kmod/unix_addr.h"
#include "platform/util/unique_fd.h"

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

int wait_reply(int fd)
{
	pollfd p = {fd, POLLIN, 0};
	int n;
	do
		n = poll(&p, 1, kReplyTimeoutMs);
	while (n < 0 && errno == EINTR);
	if (n == 0)
		errno = ETIMEDOUT;
	if (n <= 0)
		return -1;

	char reply[256];
	ssize_t len = recv(fd, reply, sizeof(reply) - 1, 0);
	if (len < 0)
		return -1;
	reply[len] = '\0';
	if (strcmp(reply, "0") == 0)
		return 0;
	errno = EPERM;	/* the module refused the request */
	return -1;
}

int request(const char *op, const cJSON *msg)
{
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

	fwutil::unique_fd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
	if (sock.fd < 0)
		return -1;
	/* an autobound abstract address, so the module can answer and nothing is left behind */
	sa_family_t family = AF_UNIX;
	if (bind(sock.fd, reinterpret_cast<sockaddr *>(&family), sizeof(family)) < 0)
		return -1;
	int sndbuf = static_cast<int>(kMaxMessage + 1024);
	setsockopt(sock.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
	/* a module that stopped reading fills its queue, and sendto would block for good */
	timeval send_limit = {kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
	setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof(send_limit));

	ssize_t sent;
	do
		sent = sendto(sock.fd, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr *>(&to),
			      sizeof(to));
	while (sent < 0 && errno == EINTR);
	if (sent < 0) {
		if (errno == EAGAIN)
			errno = ETIMEDOUT;
		return -1;
	}
	return wait_reply(sock.fd);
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

int km_portal_clear_interface_auth_info(void)
{
	return kmod::safe_request(kmod::kOpClearInterfaceAuthInfo, nullptr);
}

int km_portal_add_interface_auth_info(cJSON *msg)
{
	return kmod::message_request(kmod::kOpAddInterfaceAuthInfo, msg);
}
