/* Standard output of this process, kept in a file while the capture lives. */
#ifndef TESTS_UNIT_LOG_CAPTURE_H
#define TESTS_UNIT_LOG_CAPTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

class StdoutCapture {
public:
	explicit StdoutCapture(const std::string &path) : path_(path)
	{
		fflush(stdout);
		saved_ = dup(1);
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		dup2(fd, 1);
		close(fd);
	}
	/* gtest reports on standard output too: a failure's report would stay in the file. */
	~StdoutCapture()
	{
		fflush(stdout);
		dup2(saved_, 1);
		close(saved_);
		if (::testing::Test::HasFailure())
			printf("--- standard output while captured (%s) ---\n%s--- end ---\n", path_.c_str(),
			       text().c_str());
	}
	StdoutCapture(const StdoutCapture &) = delete;
	StdoutCapture &operator=(const StdoutCapture &) = delete;

	std::string text() const
	{
		fflush(stdout);
		std::ifstream in(path_, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

private:
	std::string path_;
	int saved_;
};

#endif
