#include "gateway/portald/peer.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/kmod/unix_addr.h"

namespace portald {

namespace {

std::string refusal_of(const ucred &cred)
{
	if (cred.uid != 0)
		return "permission denied: peer uid " + std::to_string(cred.uid) + " is not root";
	return "";
}

} // namespace

int bind_private_socket(int type, const char *path)
{
	sockaddr_un addr;
	if (!kmod::make_addr(path, &addr)) {
		fprintf(stderr, "portald: path too long: %s\n", path);
		return -1;
	}
	/* non-blocking: a readiness seen before a reload must not block accept on the new socket */
	int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return -1;
	int on = 1;
	if (type == SOCK_DGRAM && setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) < 0) {
		close(fd);
		return -1;
	}
	unlink(addr.sun_path);
	/* born 0600, so no one else can connect in between */
	mode_t old = umask(0177);
	int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
	umask(old);
	if (rc < 0 || (type != SOCK_DGRAM && listen(fd, 16) < 0)) {
		fprintf(stderr, "portald: %s: %s\n", path, strerror(errno));
		close(fd);
		return -1;
	}
	return fd;
}

std::string connected_peer_refusal(int fd)
{
	ucred cred;
	socklen_t len = sizeof(cred);
	if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || len != sizeof(cred))
		return "permission denied: peer unknown";
	return refusal_of(cred);
}

std::string datagram_peer_refusal(const msghdr &mh)
{
	for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(const_cast<msghdr *>(&mh), c))
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
		    c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
			ucred cred;
			memcpy(&cred, CMSG_DATA(c), sizeof(cred));
			return refusal_of(cred);
		}
	return "permission denied: peer unknown";
}

} // namespace portald
