/*
 * The log lines' way out. Standard output by default, which a service
 * manager may collect; syslog once a daemon asks for it (its --syslog or
 * the setting "log.syslog"), where colour codes have no place.
 */
#include "platform/log/log_sink.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "prod_common_debug.h"

namespace prodlog {

namespace {

std::atomic<bool> to_syslog{false};
std::atomic<int> signal_sock{-1};
/* openlog keeps the pointer: the name must outlive every line */
char ident[64];

/* The syslog daemon's socket, for the lines of signal handlers. */
int open_signal_socket()
{
	int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return -1;
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", _PATH_LOG);
	if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

void write_stdout(const std::string &text)
{
	/* one locked fwrite and flush per line: lines of threads never interleave */
	flockfile(stdout);
	fwrite(text.data(), 1, text.size(), stdout);
	fflush(stdout);
	funlockfile(stdout);
}

} // namespace

const char *level_name(int level)
{
	static const char *const names[PROD_DBG_LVL_NUM] = {
		"OFF", "FUNC", "ERROR", "DEBUG", "INFO", "TRACE",
	};
	return level >= 0 && level < PROD_DBG_LVL_NUM ? names[level] : "LEVEL?";
}

int level_priority(int level)
{
	switch (level) {
	case PROD_DBG_ERROR: return LOG_ERR;
	case PROD_DBG_INFO: return LOG_INFO;
	case PROD_DBG_DEBUG:
	case PROD_DBG_TRACE: return LOG_DEBUG;
	default: return LOG_NOTICE;
	}
}

void write_line(int priority, const std::string &text)
{
	if (to_syslog) {
		size_t len = text.size();
		while (len > 0 && text[len - 1] == '\n')
			len--;
		syslog(priority, "%.*s", static_cast<int>(len), text.c_str());
		return;
	}
	if (!text.empty() && text.back() == '\n')
		write_stdout(text);
	else
		write_stdout(text + "\n");
}

int signal_syslog_socket() { return to_syslog ? signal_sock.load() : -1; }

const char *syslog_ident() { return ident; }

} // namespace prodlog

void prod_log_use_syslog(const char *name)
{
	if (prodlog::to_syslog)
		return;
	snprintf(prodlog::ident, sizeof(prodlog::ident), "%s", name ? name : get_self_pname());
	openlog(prodlog::ident, LOG_PID | LOG_NDELAY, LOG_DAEMON);
	prodlog::signal_sock = prodlog::open_signal_socket();
	prodlog::to_syslog = true;
}

int prod_log_to_syslog(void) { return prodlog::to_syslog ? 1 : 0; }

int prod_log_colour(void) { return !prodlog::to_syslog && isatty(STDOUT_FILENO) ? 1 : 0; }

void prod_trace_line(int priority, int fg, const char *stamp, const char *text)
{
	try {
		std::string line;
		if (prodlog::to_syslog) {
			line = text ? text : "";
		} else if (prod_log_colour()) {
			if (stamp)
				line = std::string("\033[0m[") + stamp + "] \033[0m";
			line += "\033[1;" + std::to_string(B_BLACK) + ";" + std::to_string(fg) + "m" + (text ? text : "") +
				"\033[0m\n";
		} else {
			if (stamp)
				line = std::string("[") + stamp + "] ";
			line += std::string(text ? text : "") + "\n";
		}
		prodlog::write_line(priority, line);
	} catch (...) {
		/* out of memory: the line is lost, the caller goes on */
	}
}
