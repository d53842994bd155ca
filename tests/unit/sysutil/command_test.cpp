/*
 * Runs real shell commands through doSystemCmd() and checks the status it returns and the files
 * the commands leave, then checks the file helpers in the same way. The fixture gives each case
 * its own device root. Shell commands need the host path from root.host(), while the file helpers
 * take the device path and place it under the root themselves.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "device.h"
#include "sysutil.h"

namespace {

class Command : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
};

TEST_F(Command, ReturnsTheExitStatus)
{
	EXPECT_EQ(doSystemCmd("true"), 0);
	EXPECT_EQ(doSystemCmd("exit %d", 3), 3);
	EXPECT_EQ(doSystemCmd("mv %s/no-such-file %s/x 2> /dev/null", root.path().c_str(),
			      root.path().c_str()), 1);
}

TEST_F(Command, SignalEndIsReportedAbove128)
{
	// The shell expands $$ to its own pid, so it is the shell that dies.
	EXPECT_EQ(doSystemCmd("kill -TERM $$"), 128 + SIGTERM);
}

TEST_F(Command, WithSigchldIgnoredWaitsButHasNoStatus)
{
	/* as in lychgate: the kernel reaps the child and drops its status */
	struct sigaction ign {}, saved {};
	ign.sa_handler = SIG_IGN;
	sigaction(SIGCHLD, &ign, &saved);
	std::string file = root.host("/var/done");
	// The sleep delays the file, so a call that returned without waiting would find nothing on the
	// next line.
	int rc = doSystemCmd("sleep 0.2; echo done > %s; exit 3", file.c_str());
	bool done = root.exists("/var/done");
	// The signal setting belongs to the whole process; left in place, it would cost later commands
	// their exit status too.
	sigaction(SIGCHLD, &saved, nullptr);
	EXPECT_EQ(rc, -1);
	EXPECT_TRUE(done);
}

TEST_F(Command, LongCommandLineIsNotCut)
{
	std::string text(20000, 'a');
	text += "END";
	std::string file = root.host("/var/out.txt");
	// The doubled %% reaches the shell as a single one, making the text an argument of the shell's
	// printf.
	ASSERT_EQ(doSystemCmd("printf %%s '%s' > %s", text.c_str(), file.c_str()), 0);
	EXPECT_EQ(root.read_file("/var/out.txt"), text);
}

TEST_F(Command, FileCmdReplacesContentUnderTheRoot)
{
	root.write_file("/var/ate.pid", "a much longer old content\n");
	ASSERT_EQ(do_file_cmd("/var/ate.pid", 0, "%d", 4242), 0);
	EXPECT_EQ(root.read_file("/var/ate.pid"), "4242");
	ASSERT_EQ(do_file_cmd("/var/new.txt", 0, "%s\n", "made"), 0);
	EXPECT_EQ(root.read_file("/var/new.txt"), "made\n");
	EXPECT_EQ(do_file_cmd("/no/such/dir/file", 0, "x"), -1);
}

TEST_F(Command, FileChecksLookUnderTheRoot)
{
	root.write_file("/cfg/webpush/webAuthLogo1.jpg", "jpg");
	EXPECT_NE(file_check_exist_or_not("/cfg/webpush/webAuthLogo1.jpg"), 0);
	EXPECT_NE(prod_check_file_exist("/cfg/webpush/webAuthLogo1.jpg"), 0);
	EXPECT_EQ(file_check_exist_or_not("/cfg/webpush/missing.jpg"), 0);
	/* present on the host, absent from the device */
	ASSERT_EQ(access("/bin/sh", F_OK), 0);
	EXPECT_EQ(file_check_exist_or_not("/bin/sh"), 0);
	EXPECT_EQ(prod_check_file_exist("/bin/sh"), 0);
}

} // namespace
