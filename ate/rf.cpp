/*
 * The bridge to the RF test tool: commands into "/var/art/art.in", answers
 * from "/var/art/art.out" up to the piece with "CONTROL DONE". Every wait
 * has a limit, so a missing or silent tool never holds the agent. The tool
 * answers one command after the other, so an answer that comes after its
 * command timed out would pass for the next command's: it is waited for and
 * dropped first, and whatever else the tool wrote between commands too.
 */
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "apmib.h"
#include "ate/ate.h"
#include "ate/ate_log.h"
#include "ate/rf.h"
#include "fw_root.h"

namespace {

using Clock = std::chrono::steady_clock;

int fd_read = -1;
int fd_write = -1;
/* The last command timed out: the tool may still answer it until late_until. */
bool late_answer_due = false;
Clock::time_point late_until;

const char art_in[] = "/var/art/art.in";
const char art_out[] = "/var/art/art.out";
const char end_marker[] = "CONTROL DONE";
const size_t MARKER_LEN = sizeof(end_marker) - 1;
const int CMD_MAX = 1023;

Clock::time_point after_device_ms(int ms)
{
	return Clock::now() + std::chrono::milliseconds(ate_device_ms(ms));
}

long long ms_until(Clock::time_point t)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

/* Sees the end marker in a stream of pieces, also when two reads split it. */
class MarkerScan {
public:
	bool feed(const char *piece, size_t len)
	{
		std::string joined = tail_ + std::string(piece, len);
		seen_ = seen_ || joined.find(end_marker) != std::string::npos;
		tail_ = joined.substr(joined.size() > MARKER_LEN ? joined.size() - (MARKER_LEN - 1) : 0);
		return seen_;
	}
	bool seen() const { return seen_; }

private:
	std::string tail_;
	bool seen_ = false;
};

/* The write end opens only once the tool reads the pipe: retried until the limit. */
int open_writer(const char *host, int limit_ms)
{
	Clock::time_point until = after_device_ms(limit_ms);
	for (;;) {
		int fd = open(host, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
		if (fd >= 0 || errno != ENXIO || ms_until(until) <= 0)
			return fd;
		usleep(50000);
	}
}

/* Opens both ends, or neither: a tool that made its pipes anew is reached through both. */
int fifo_init(int *rfd, int *wfd, int limit_ms)
{
	char host[4096];
	if (!fw_path(art_out, host, sizeof(host)) ||
	    (*rfd = open(host, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
		ATE_LOG(ATE_INFO, "fifo_init open art.out error");
		return -1;
	}
	if (!fw_path(art_in, host, sizeof(host)) || (*wfd = open_writer(host, limit_ms)) < 0) {
		int err = errno;
		ATE_LOG(ATE_INFO, "fifo_init open art.in error");
		close(*rfd);
		*rfd = -1;
		errno = err;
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

/* Waits for the tool's output until `until`, serving button presses meanwhile; false at the limit. */
bool wait_output(Clock::time_point until)
{
	for (;;) {
		long long left = ms_until(until);
		if (left <= 0)
			return false;
		pollfd fds[2] = {{fd_read, POLLIN, 0}, {ate_button_fd(), POLLIN, 0}};
		int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left < 100 ? left : 100));
		if (n > 0 && (fds[1].revents & POLLIN))
			ate_service_button();
		if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP)))
			return true;
	}
}

/* A read of the tool's output; 0 when there is nothing (also no writer), -1 when it failed. */
ssize_t read_piece(char *piece)
{
	for (;;) {
		ssize_t got = read(fd_read, piece, CMD_MAX);
		if (got >= 0 || errno != EINTR)
			return got < 0 && errno == EAGAIN ? 0 : got;
	}
}

/*
 * Reads and drops the tool's output: what is there now, or, with `until`
 * later than now, up to the end of an answer within that time. True when
 * `scan` has seen an end marker.
 */
bool drop_output(Clock::time_point until, MarkerScan &scan, size_t *dropped)
{
	char piece[CMD_MAX];
	for (;;) {
		ssize_t got = read_piece(piece);
		if (got > 0) {
			*dropped += static_cast<size_t>(got);
			if (scan.feed(piece, static_cast<size_t>(got)) && ms_until(until) > 0)
				return true;
			continue;
		}
		if (got < 0 || !wait_output(until))
			return scan.seen();
		/* no writer (POLLHUP) reads as empty at once: do not spin */
		usleep(10000);
	}
}

/* Before a command: nothing the tool wrote so far may pass for its answer. */
void drop_stale_output()
{
	size_t dropped = 0;
	MarkerScan scan;
	bool answered = drop_output(Clock::now(), scan, &dropped);
	if (late_answer_due && !answered)
		answered = drop_output(late_until, scan, &dropped);
	if (late_answer_due)
		ATE_LOG(ATE_INFO, answered ? "late answer of the RF test tool dropped (%zu bytes)"
					   : "no late answer of the RF test tool (%zu bytes dropped)",
			dropped);
	else if (dropped)
		ATE_LOG(ATE_INFO, "dropped %zu bytes the RF test tool wrote between commands", dropped);
	late_answer_due = false;
}

void close_pipes()
{
	if (fd_read >= 0)
		close(fd_read);
	if (fd_write >= 0)
		close(fd_write);
	fd_read = fd_write = -1;
	late_answer_due = false;
}

/* Writes the command; a tool that went away (EPIPE) is looked for once more through reopened pipes. */
ssize_t send_command(const char *cmd)
{
	if (fd_write < 0) {
		errno = EBADF;
		return -1;
	}
	ssize_t n = write(fd_write, cmd, strlen(cmd));
	if (n >= 0 || errno != EPIPE)
		return n;
	ATE_LOG(ATE_FAIL, "the RF test tool closed art.in: opening the pipes again");
	close_pipes();
	if (fifo_init(&fd_read, &fd_write, ATE_RF_REOPEN_LIMIT_MS) < 0) {
		int err = errno;
		ATE_LOG(ATE_FAIL, "Failed(%d) to fifo_init, %s.", err, strerror(err));
		errno = err;
		return -1;
	}
	drop_stale_output();
	return write(fd_write, cmd, strlen(cmd));
}

/* Collects the answer into out; -1 at the marker, 1 on a failed read or at the limit. */
int collect_answer(char *out, int outlen)
{
	size_t used = 0, cap = static_cast<size_t>(outlen) - 1;
	Clock::time_point until = after_device_ms(ATE_RF_ANSWER_LIMIT_MS);
	MarkerScan scan;
	char piece[CMD_MAX];
	for (;;) {
		ssize_t got = read_piece(piece);
		if (got < 0) {
			ATE_LOG(ATE_FAIL, "Failed(%d) to read qca wifi error (fd=%d), %s.", errno, fd_read,
				strerror(errno));
			return 1;
		}
		if (got == 0) {
			if (!wait_output(until))
				break;
			/* no writer (POLLHUP) reads as empty at once: do not spin */
			usleep(10000);
			continue;
		}
		size_t take = static_cast<size_t>(got) < cap - used ? static_cast<size_t>(got) : cap - used;
		memcpy(out + used, piece, take);
		used += take;
		out[used] = '\0';
		if (scan.feed(piece, static_cast<size_t>(got))) {
			printf("%s}\n", out);
			fflush(stdout);
			return -1;
		}
	}
	ATE_LOG(ATE_FAIL, "no answer of the RF test tool within %d ms", ATE_RF_ANSWER_LIMIT_MS);
	/* an answer that came at the last moment is dropped now, a later one before the next command */
	size_t dropped = 0;
	late_answer_due = !drop_output(Clock::now(), scan, &dropped);
	late_until = after_device_ms(ATE_RF_LATE_LIMIT_MS);
	return 1;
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
	/* a bridge that is not up is tried again while the RF stage is open */
	if (fd_write < 0 && rf_stage_open(false) && fifo_init(&fd_read, &fd_write, ATE_RF_REOPEN_LIMIT_MS) < 0)
		ATE_LOG(ATE_FAIL, "Failed(%d) to fifo_init, %s.", errno, strerror(errno));
	if (fd_read >= 0)
		drop_stale_output();

	if (send_command(cmd) < 1) {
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
