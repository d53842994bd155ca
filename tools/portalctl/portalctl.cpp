/*
 * portalctl: control of the portal-module stand-in (portald).
 * Usage: portalctl state | messages | age IP | event TEXT | refuse OP [N] |
 *                  load [FILE] | unload | reload
 * Prints the stand-in's answer; exit status 0 on success, 1 on failure.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kmod/unix_addr.h"
#include "sim/portald/portald.h"

namespace {

constexpr int kTimeoutSec = 5;

const char kUsage[] =
	"usage: portalctl state | messages | age IP | event TEXT | refuse OP [N] |\n"
	"                 load [FILE] | unload | reload\n"
	"Asks the portal-module stand-in (portald) of the device root FW_ROOT and\n"
	"prints its answer. Exit status: 0 done, 1 refused, not running or usage.\n";

bool ask(const std::string &line, std::string *answer)
{
	sockaddr_un addr;
	if (!kmod::make_addr(portald::kToolPath, &addr)) {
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

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs(kUsage, stdout);
		return 0;
	}
	if (argc < 2) {
		fputs(kUsage, stderr);
		return 1;
	}
	std::string line = argv[1];
	for (int i = 2; i < argc; i++)
		line += std::string(" ") + argv[i];
	if (line.find('\n') != std::string::npos) {
		fputs("portalctl: arguments may not hold a line break\n", stderr);
		return 1;
	}

	std::string answer;
	if (!ask(line, &answer)) {
		fprintf(stderr, "portalctl: %s\n", answer.c_str());
		return 1;
	}
	if (answer.compare(0, 2, "0\n") == 0) {
		fputs(answer.c_str() + 2, stdout);
		return 0;
	}
	fprintf(stderr, "portalctl: %s", answer.compare(0, 3, "-1 ") == 0 ? answer.c_str() + 3 : answer.c_str());
	return 1;
}
