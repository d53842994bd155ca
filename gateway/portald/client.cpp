#include "gateway/portald/client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kmod/unix_addr.h"
#include "gateway/portald/portald.h"

namespace portald {

namespace {

constexpr int kTimeoutSec = 5;

bool exchange(const std::string &line, std::string *answer)
{
	sockaddr_un addr;
	if (!kmod::make_addr(kToolPath, &addr)) {
		*answer = "device root path too long";
		return false;
	}
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
		*answer = std::string("portald not running: ") + strerror(errno);
		if (fd >= 0)
			close(fd);
		return false;
	}
	timeval tv = {kTimeoutSec, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

	std::string request = line + "\n";
	bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
	char buf[4096];
	ssize_t n;
	while (ok && (n = recv(fd, buf, sizeof(buf), 0)) > 0)
		answer->append(buf, static_cast<size_t>(n));
	close(fd);
	if (!ok || answer->empty()) {
		*answer = "no answer from portald";
		return false;
	}
	return true;
}

} // namespace

bool ask(const std::string &line, std::string *out, std::string *error)
{
	std::string answer;
	if (!exchange(line, &answer)) {
		*error = answer + "\n";
		return false;
	}
	if (answer.compare(0, 2, "0\n") == 0) {
		*out = answer.substr(2);
		return true;
	}
	*error = answer.compare(0, 3, "-1 ") == 0 ? answer.substr(3) : answer;
	return false;
}

} // namespace portald
