/*
 * The bridge to the RF test tool: commands into "/var/art/art.in", answers
 * from "/var/art/art.out" up to the piece with "CONTROL DONE". Every wait
 * has a limit, so a missing or silent tool never holds the agent.
 */
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "apmib.h"
#include "ate/ate.h"
#include "ate/ate_log.h"
#include "ate/rf.h"
#include "fw_root.h"

namespace {

int fd_read = -1;
int fd_write = -1;

const char art_in[] = "/var/art/art.in";
const char art_out[] = "/var/art/art.out";
const char end_marker[] = "CONTROL DONE";
const int CMD_MAX = 1023;

long long ms_since(std::chrono::steady_clock::time_point t)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
		.count();
}

/* The write end opens only once the tool reads the pipe: retried until the limit. */
int open_writer(const char *host, int limit_ms)
{
	auto start = std::chrono::steady_clock::now();
	for (;;) {
		int fd = open(host, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
		if (fd >= 0 || errno != ENXIO || ms_since(start) >= limit_ms)
			return fd;
		usleep(50000);
	}
}

int fifo_init(int *rfd, int *wfd, int limit_ms)
{
	char host[4096];
	if (*rfd < 0) {
		if (!fw_path(art_out, host, sizeof(host)) ||
		    (*rfd = open(host, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
			ATE_LOG(ATE_INFO, "fifo_init open art.out error");
			return -1;
		}
	}
	if (!fw_path(art_in, host, sizeof(host)) || (*wfd = open_writer(host, limit_ms)) < 0) {
		ATE_LOG(ATE_INFO, "fifo_init open art.in error");
		return -1;
	}
	return 0;
}

/* The RF stage is still to come while the flag is "0" or empty. */
bool rf_stage_open(bool log)
{
	char flag[36] = {0};
	ApmibGetValue("VL_RF_TSFLAG", flag);
	if (log)
		ATE_LOG(ATE_INFO, "VL_RF_TSFLAG=%s", flag);
	if (flag[0] == '\0') {
		ApmibSetValue("VL_RF_TSFLAG", "0");
		return true;
	}
	if (strcmp(flag, "0") == 0)
		return true;
	if (log)
		ATE_LOG(ATE_INFO, "VL_RF_TSFLAG=%s, qca wifi is not inited", flag);
	return false;
}

int qca_fifo(int limit_ms)
{
	if (!rf_stage_open(true))
		return 1;
	if (fifo_init(&fd_read, &fd_write, limit_ms) < 0) {
		ATE_LOG(ATE_FAIL, "Failed(%d) to fifo_init, %s.", errno, strerror(errno));
		return -1;
	}
	return 1;
}

bool has_marker(const char *collected, size_t len, size_t piece_start)
{
	/* a marker split between two reads still counts */
	size_t from = piece_start > sizeof(end_marker) ? piece_start - sizeof(end_marker) : 0;
	return memmem(collected + from, len - from, end_marker, sizeof(end_marker) - 1) != nullptr;
}

/* Collects the answer into out; -1 at the marker, 1 on a failed read or at the limit. */
int collect_answer(char *out, int outlen)
{
	size_t used = 0, cap = static_cast<size_t>(outlen) - 1;
	auto start = std::chrono::steady_clock::now();
	char piece[CMD_MAX + 1];
	for (;;) {
		long long left = ATE_RF_ANSWER_LIMIT_MS - ms_since(start);
		if (left <= 0) {
			ATE_LOG(ATE_FAIL, "no answer of the RF test tool within %d ms", ATE_RF_ANSWER_LIMIT_MS);
			return 1;
		}
		pollfd fds[2] = {{fd_read, POLLIN, 0}, {ate_button_fd(), POLLIN, 0}};
		int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left < 100 ? left : 100));
		if (n > 0 && (fds[1].revents & POLLIN))
			ate_service_button();
		if (n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP)))
			continue;
		ssize_t got = read(fd_read, piece, CMD_MAX);
		if (got == 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) {
			/* no writer (POLLHUP) or nothing yet: wait a little, not spin */
			usleep(10000);
			continue;
		}
		if (got < 0) {
			ATE_LOG(ATE_FAIL, "Failed(%d) to read qca wifi error (fd=%d), %s.", errno, fd_read,
				strerror(errno));
			return 1;
		}
		size_t piece_start = used;
		size_t take = static_cast<size_t>(got) < cap - used ? static_cast<size_t>(got) : cap - used;
		memcpy(out + used, piece, take);
		used += take;
		out[used] = '\0';
		bool done = has_marker(out, used, piece_start) ||
			    memmem(piece, got, end_marker, sizeof(end_marker) - 1);
		if (done) {
			printf("%s}\n", out);
			fflush(stdout);
			return -1;
		}
	}
}

} // namespace

int init_platform(void)
{
	if (qca_fifo(ATE_RF_OPEN_LIMIT_MS) < 0) {
		ATE_LOG(ATE_INFO, "init_platform fail!");
		return 0;
	}
	ATE_LOG(ATE_INFO, "init_platform success!");
	return 1;
}

int qcaFun(int, char **argv, char *out, int outlen)
{
	const char *text = argv[1];
	char first[ATE_TEXT_SIZE], second[ATE_TEXT_SIZE];
	if (!text || sscanf(text, "%2095s %2095s", first, second) != 2) {
		snprintf(out, outlen, "cmd not find");
		return 1;
	}
	const char *cmd = strstr(text, second);
	if (strlen(cmd) > static_cast<size_t>(CMD_MAX)) {
		snprintf(out, outlen, "cmd longer than %d characters", CMD_MAX);
		return 1;
	}
	/* a bridge that was not up at start-up is tried again while the RF stage is open */
	if (fd_write < 0 && rf_stage_open(false) && fifo_init(&fd_read, &fd_write, ATE_RF_REOPEN_LIMIT_MS) < 0)
		ATE_LOG(ATE_FAIL, "Failed(%d) to fifo_init, %s.", errno, strerror(errno));

	ssize_t n = fd_write >= 0 ? write(fd_write, cmd, strlen(cmd)) : -1;
	if (n < 1) {
		if (fd_write < 0)
			errno = EBADF;
		ATE_LOG(ATE_FAIL, "Failed(%d) to write art.in error (fd=%d), %s.", errno, fd_write,
			strerror(errno));
		return 1;
	}
	ATE_LOG(ATE_INFO, "write[%s]", cmd);
	memset(out, 0, outlen);
	printf("read:{\n");
	fflush(stdout);
	return collect_answer(out, outlen);
}

int ateWlctrl(int argc, char **argv, char *, int)
{
	if (argc != 3)
		return -1;
	if (strcasecmp(argv[1], "set_channel") == 0) {
		set_channel(argv[2]);
		return 0;
	}
	return -1;
}
