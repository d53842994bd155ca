/*
 * Runs formatted shell commands and writes formatted text to files. Both entry points expand their
 * arguments into one string of any length before they touch a process or a file, so a formatting
 * error has no side effect. Failures to fork, open or write are logged and come back as -1.
 */
#include "sysutil.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "fw_root.h"
#include "platform/util/unique_fd.h"
#include "prod_common_debug.h"

namespace sysutil {

static bool vformat(std::string *out, const char *fmt, va_list ap)
{
	va_list copy;
	va_copy(copy, ap);
	// With no buffer this only measures; the second pass then writes into a string of exactly that
	// size.
	int n = vsnprintf(nullptr, 0, fmt, copy);
	va_end(copy);
	if (n < 0)
		return false;
	out->assign(n, '\0');
	vsnprintf(&(*out)[0], n + 1, fmt, ap);
	return true;
}

} // namespace sysutil

/* -1 when the shell could not be run or its status is lost (SIGCHLD ignored). */
int doSystemCmd(const char *fmt, ...)
{
	std::string cmd;
	va_list ap;
	va_start(ap, fmt);
	bool ok = sysutil::vformat(&cmd, fmt, ap);
	va_end(ap);
	if (!ok)
		return -1;

	pid_t pid = fork();
	if (pid < 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "fork: %s", strerror(errno));
		return -1;
	}
	if (pid == 0) {
		/* the daemons ignore SIGPIPE and SIGCHLD; the commands expect defaults */
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		signal(SIGPIPE, SIG_DFL);
		signal(SIGCHLD, SIG_DFL);
		// The command was formatted before the fork, so the child has no need to allocate.
		execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
		// Reached only when exec failed. _exit leaves the stdio buffers copied from the parent
		// unflushed, which would otherwise print twice; 127 is the shell's own code for a command
		// it cannot find.
		_exit(127);
	}
	int status;
	while (waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR)
			return -1;
	}
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	// A shell killed by a signal reports as shells do: SIGKILL, 9, gives 137.
	return 128 + WTERMSIG(status);
}

int do_file_cmd(const char *path, int mode, const char *fmt, ...)
{
	(void)mode;
	if (!path)
		return -1;
	std::string text;
	va_list ap;
	va_start(ap, fmt);
	bool ok = sysutil::vformat(&text, fmt, ap);
	va_end(ap);
	if (!ok)
		return -1;

	std::string host = fw_path(std::string(path));
	int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "open %s: %s", path,
			   strerror(errno));
		return -1;
	}
	ok = fwutil::write_all(fd, text);
	// Closed even after a failed write, and checked because some filesystems report a write error
	// only here.
	if (close(fd) != 0)
		ok = false;
	if (!ok)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "write %s: %s", path,
			   strerror(errno));
	return ok ? 0 : -1;
}
