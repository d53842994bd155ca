/*
 * Exchanges one request for one answer over a new Unix-domain connection per call. SOCK_SEQPACKET
 * keeps message boundaries, so one send and one recv carry whole messages without a length or
 * terminator. A failure at each step comes back as false, with `answer` left unchanged.
 */
#include "platform/board/board_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "fw_root.h"
#include "platform/util/unique_fd.h"

namespace board {

std::string socket_path() { return fw_path(std::string("/var/run/board.sock")); }

namespace {

// The deadline is a fixed moment, so a poll interrupted by a signal goes on with the time left
// instead of the full timeout. A poll that times out loops once more and finds none left.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline)
{
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				    deadline - std::chrono::steady_clock::now())
				    .count();
		if (left <= 0)
			return false;
		pollfd p{fd, POLLIN, 0};
		int n = poll(&p, 1, static_cast<int>(left));
		if (n > 0)
			return true;
		if (n < 0 && errno != EINTR)
			return false;
	}
}

} // namespace

bool request(const std::string &text, std::string *answer, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::string path = socket_path();
	// Strictly shorter, to leave room for the terminator copied below.
	if (path.size() >= sizeof(addr.sun_path))
		return false;
	memcpy(addr.sun_path, path.c_str(), path.size() + 1);

	fwutil::unique_fd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
	if (s.fd < 0)
		return false;
	int rc;
	do {
		rc = connect(s.fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
	} while (rc < 0 && errno == EINTR);
	if (rc < 0)
		return false;
	// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
	if (send(s.fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
		return false;
	if (!wait_readable(s.fd, deadline))
		return false;
	char buf[MAX_MESSAGE];
	ssize_t n;
	do {
		n = recv(s.fd, buf, sizeof(buf), 0);
	} while (n < 0 && errno == EINTR);
	// Zero means the peer closed without answering.
	if (n <= 0)
		return false;
	answer->assign(buf, n);
	return true;
}

// "0" and "0 wan" count as done, leaving "" and "wan" in `rest`; "01" does not.
bool answer_ok(const std::string &answer, std::string *rest)
{
	if (rest)
		*rest = answer.size() > 2 ? answer.substr(2) : std::string();
	return answer.size() >= 1 && answer[0] == '0' && (answer.size() == 1 || answer[1] == ' ');
}

} // namespace board
