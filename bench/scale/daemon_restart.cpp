/*
 * Replaces one daemon process by another: the old one is signalled and polled through /proc until
 * it has ended, then a child is forked that redirects its output and executes the binary. Polling
 * /proc works for a process that is not our child, where waitpid() cannot wait; for our own
 * children waitpid() also clears the zombie.
 */
#include "daemon_restart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

/* Gone, or a zombie its parent has not reaped yet (the run script's shell is waiting for us). */
bool ended(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	if (!std::getline(stat, line))
		return true;
	// The process name stands in parentheses and may itself hold spaces or ')', so the last ')' is
	// sought: in "12 (a) b) S 1" the state is two characters after it.
	size_t end = line.rfind(')');
	return end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'Z';
}

bool wait_ended(pid_t pid, std::chrono::seconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (!ended(pid)) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		waitpid(pid, nullptr, WNOHANG);	/* ours after a restart */
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}

} // namespace

pid_t restart_lychgate(pid_t old, const std::string &bin, const std::string &root)
{
	kill(old, SIGTERM);
	if (!wait_ended(old, std::chrono::seconds(10))) {
		kill(old, SIGKILL);
		wait_ended(old, std::chrono::seconds(5));
	}
	waitpid(old, nullptr, WNOHANG);
	std::string log = root + "/var/lychgate.log";
	std::string path = bin + "/modtools:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
	std::string exe = bin + "/lychgate";
	pid_t pid = fork();
	if (pid == 0) {
		// Set in the child because fork() does not pass this setting on, whereas it outlasts an
		// ordinary exec.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
		if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
			_exit(127);
		setenv("PATH", path.c_str(), 1);
		execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
		_exit(127);
	}
	if (pid < 0)
		perror("scale_bench: fork");
	return pid;
}

void stop_lychgate(pid_t pid)
{
	// kill() with 0 or -1 would signal a whole group or every process it may reach.
	if (pid <= 0)
		return;
	kill(pid, SIGTERM);
	if (!wait_ended(pid, std::chrono::seconds(10)))
		kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}
