#include "internet.h"

#include <signal.h>

#include <stdexcept>

#include "guest.h"

using namespace std::chrono_literals;

namespace testsupport {

Internet::Internet(const DeviceRoot &root, bool ipv6_only) : root_(root)
{
	std::vector<std::string> argv{source_dir() + "/scripts/internet", "run", root_.path()};
	if (ipv6_only)
		argv.push_back("--ipv6-only");
	proc_ = std::make_unique<Process>(argv, root_.host("/var/internet.log"));
	const std::string ready = "internet up: namespace ";
	if (!eventually([&] { return proc_->output().find(ready) != std::string::npos || !proc_->running(); },
			15s) ||
	    !proc_->running())
		throw std::runtime_error("the internet did not come up: " + proc_->output());
	std::string out = proc_->output();
	auto at = out.find(ready) + ready.size();
	netns_ = out.substr(at, out.find(',', at) - at);
}

Internet::~Internet()
{
	// Its own teardown takes the link, the table and the namespace along.
	proc_->signal(SIGTERM);
	proc_->wait(5s);
}

int Internet::run(const std::string &cmdline, std::string *out) const
{
	return run_cmd("nsenter --net=" + shell_quote(netns_) + " -- sh -c " + shell_quote(cmdline), out);
}

std::string Internet::web_log() const
{
	return root_.read_file("/var/internet/httpd.log") + root_.read_file("/var/internet/httpd6.log");
}

} // namespace testsupport
