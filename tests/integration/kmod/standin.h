// The portal-module stand-in as a test sees it: started in the test's device
// root, observed and driven through portalctl.
#ifndef KMOD_STANDIN_H
#define KMOD_STANDIN_H

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfm.h"
#include "device.h"

namespace kmodtest {

inline void set_setting(const char *key, const char *value)
{
	prod_cfm_set_val(key, value);
	prod_cfm_commit();
}

/* Runs `fn` and returns what it wrote to standard output: the log lines. */
template <typename Fn>
std::string logged(Fn fn)
{
	testing::internal::CaptureStdout();
	fn();
	return testing::internal::GetCapturedStdout();
}

/* How often `what` occurs in `text`. */
inline size_t count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

class StandIn {
public:
	explicit StandIn(const testsupport::DeviceRoot &root, const std::string &log = "/var/portald.log")
		: root_(root), log_(log)
	{
	}

	void start(bool loaded = true)
	{
		std::vector<std::string> argv = {testsupport::bin_dir() + "/portald"};
		if (!loaded)
			argv.push_back("--unloaded");
		proc_ = std::make_unique<testsupport::Process>(argv, root_.host(log_));
		ASSERT_TRUE(proc_->wait_for_output("portald: ready", std::chrono::seconds(10))) << proc_->output();
	}

	void stop() { proc_.reset(); }

	/* portalctl's exit status; its standard output in *out. */
	int ctl(const std::string &args, std::string *out = nullptr)
	{
		std::string text;
		int rc = testsupport::run_cmd(testsupport::bin_dir() + "/portalctl " + args + " 2>&1", &text);
		if (out)
			*out = text;
		return rc;
	}

	/* The control requests received so far, one per line. */
	std::vector<std::string> messages()
	{
		std::string out;
		EXPECT_EQ(ctl("messages", &out), 0) << out;
		std::vector<std::string> lines;
		std::istringstream in(out);
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		return lines;
	}

	std::string state()
	{
		std::string out;
		EXPECT_EQ(ctl("state", &out), 0) << out;
		return out;
	}

	pid_t pid() const { return proc_->pid(); }
	std::string output() const { return proc_ ? proc_->output() : ""; }

private:
	const testsupport::DeviceRoot &root_;
	std::string log_;
	std::unique_ptr<testsupport::Process> proc_;
};

} // namespace kmodtest

#endif
