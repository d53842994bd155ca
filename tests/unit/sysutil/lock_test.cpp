/*
 * Checks that ipc_lock_nowait() shuts out other processes for as long as its holder lives.
 * holder() forks a child that takes a lock and pauses, lock_in_child() starts a new process that
 * tries the same lock, and kill_and_reap() ends the holder. A probe result of 1 means the lock was
 * free, 0 that it was refused.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "device.h"
#include "sysutil.h"

namespace {

/*
 * A fresh process (this binary again, started with LOCK_PROBE=name) tries
 * the lock: a forked child would share the parent's lock instead.
 */
[[maybe_unused]] const bool probe = [] {
	// Runs while statics are initialized, before main(), so a probe process exits here without
	// running tests.
	const char *name = getenv("LOCK_PROBE");
	if (name)
		_exit(ipc_lock_nowait(name) ? 1 : 0);
	return false;
}();

int lock_in_child(const char *name)
{
	pid_t pid = fork();
	if (pid == 0) {
		setenv("LOCK_PROBE", name, 1);
		execl("/proc/self/exe", "sysutil_test", static_cast<char *>(nullptr));
		// Reached only if execl() fails; 127 matches neither wanted result, so the test fails
		// visibly.
		_exit(127);
	}
	int st;
	waitpid(pid, &st, 0);
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* A child that takes the lock, then runs `then` and waits to be killed. */
pid_t holder(const char *name, const std::string &then = "")
{
	int fds[2];
	if (pipe(fds) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		char ok = ipc_lock_nowait(name) ? '1' : '0';
		if (!then.empty())
			doSystemCmd("%s", then.c_str());
		if (write(fds[1], &ok, 1) != 1)
			_exit(2);
		pause();
		_exit(0);
	}
	// Without this close, a child that died before writing would leave the read below waiting for
	// ever, as the pipe would still have a writer.
	close(fds[1]);
	char ok = 0;
	// The byte comes after the lock attempt and after `then` has run, so the caller can rely on
	// both being finished.
	if (read(fds[0], &ok, 1) != 1 || ok != '1')
		pid = -1;
	close(fds[0]);
	return pid;
}

void kill_and_reap(pid_t pid)
{
	kill(pid, SIGKILL);
	// Waiting ensures the holder is gone before the next probe runs.
	waitpid(pid, nullptr, 0);
}

class IpcLock : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
};

TEST_F(IpcLock, HeldOffOtherProcessesUntilTheHolderDies)
{
	pid_t pid = holder("lychgate");
	ASSERT_GT(pid, 0);
	EXPECT_EQ(lock_in_child("lychgate"), 0);
	EXPECT_EQ(lock_in_child("ate"), 1);
	EXPECT_TRUE(root.exists("/var/lock/lychgate.lock"));
	kill_and_reap(pid);
	EXPECT_EQ(lock_in_child("lychgate"), 1);
}

TEST_F(IpcLock, MakesItsFolderInABareDeviceRoot)
{
	std::filesystem::remove_all(root.host("/var"));
	EXPECT_NE(ipc_lock_nowait("bare"), 0);
	EXPECT_EQ(lock_in_child("bare"), 0);
}

TEST_F(IpcLock, HolderAskingAgainStillHoldsIt)
{
	EXPECT_NE(ipc_lock_nowait("again"), 0);
	EXPECT_NE(ipc_lock_nowait("again"), 0);
	EXPECT_EQ(lock_in_child("again"), 0);
}

TEST_F(IpcLock, NotInheritedByShellCommands)
{
	/* the holder leaves a background command behind when it dies */
	std::string pidfile = root.host("/var/sleep.pid");
	pid_t pid = holder("ate", "sleep 30 </dev/null >/dev/null 2>&1 & echo $! > " + pidfile);
	ASSERT_GT(pid, 0);
	kill_and_reap(pid);
	std::string sleeper = root.read_file("/var/sleep.pid");
	ASSERT_FALSE(sleeper.empty());
	// The sleep is still running here; had it inherited the lock, the probe would return 0.
	EXPECT_EQ(lock_in_child("ate"), 1);
	kill(std::stoi(sleeper), SIGKILL);
}

TEST_F(IpcLock, RefusesNamesThatAreNotPlainNames)
{
	for (const char *name : {"", ".", "..", "../x", "a/b", "/abs"})
		EXPECT_EQ(ipc_lock_nowait(name), 0) << name;
	EXPECT_EQ(ipc_lock_nowait(nullptr), 0);
}

} // namespace
