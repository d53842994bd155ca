/* Receive side: a seqpacket connection to the module, one event per packet. */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "km_portal.h"
#include "platform/kmod/event_parse.h"
#include "platform/kmod/proto.h"
#include "platform/kmod/unix_addr.h"

namespace kmod {

namespace {

// Waits for one packet and returns its length, above 0. A closed connection and a number that is
// no socket both give EBADF.
ssize_t receive(int sock, std::vector<char> &buf)
{
	iovec iov = {buf.data(), buf.size()};
	msghdr mh = {};
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	ssize_t n;
	do
		n = recvmsg(sock, &mh, 0);
	while (n < 0 && errno == EINTR);
	if (n < 0) {
		if (errno == ENOTSOCK)	/* the number now names something else */
			errno = EBADF;
		return -1;
	}
	if (n == 0) {		/* the module went away: this connection is dead */
		errno = EBADF;
		return -1;
	}
	// The kernel discards what did not fit, so this event is lost, but the next call starts at the
	// next packet.
	if (mh.msg_flags & MSG_TRUNC) {
		errno = EMSGSIZE;
		return -1;
	}
	return n;
}

int receive_event(int sock, cJSON *msg)
{
	// Checked before receiving, so a wrong msg does not use up an event.
	if (!cJSON_IsObject(msg)) {
		errno = EINVAL;
		return -1;
	}
	// Allocated before the read: if memory runs out, the event stays queued.
	std::vector<char> buf(kMaxMessage);
	ssize_t n = receive(sock, buf);
	if (n < 0)
		return -1;
	return parse_event(buf.data(), static_cast<size_t>(n), msg);
}

} // namespace

} // namespace kmod

int km_portal_loaded(void)
{
	/* the stand-in's event side exists exactly while it is loaded */
	sockaddr_un addr;
	struct stat st;
	return kmod::make_addr(kmod::kEventPath, &addr) && stat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The caller owns the returned socket and ends it with km_netlink_user_socket_deinit.
int km_portal_user_rcv_msg_init(void)
{
	sockaddr_un addr;
	if (!kmod::make_addr(kmod::kEventPath, &addr)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (sock < 0)
		return -1;
	if (connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
		// close may overwrite the errno of connect.
		int err = errno;
		close(sock);
		errno = err;
		return -1;
	}
	return sock;
}

int km_portal_user_rcv_msg(int sock, cJSON *msg)
{
	try {
		return kmod::receive_event(sock, msg);
	} catch (const std::bad_alloc &) {
		errno = ENOMEM;
		return -1;
	}
}

void km_netlink_user_socket_deinit(int sock)
{
	// Takes the -1 of a failed init too.
	if (sock >= 0)
		close(sock);
}
