#include "lan.h"

#include <stdexcept>

namespace testsupport {

std::string ipv4_addresses(const std::string &ifname)
{
	std::string out;
	run_cmd("ip -4 addr show dev " + ifname + " 2>/dev/null | awk '$1 == \"inet\" { print $2, $NF }'", &out);
	return out;
}

void add_lan_ipv6(const std::string &bridge)
{
	if (run_cmd("ip -6 addr replace " + std::string(kLanAddress6) + "/64 dev " + shell_quote(bridge) + " nodad") != 0)
		throw std::runtime_error("cannot put " + std::string(kLanAddress6) + " on " + bridge);
}

Dnsmasq::Dnsmasq(const DeviceRoot &root, const std::string &lan_address, const std::string &upstream,
		 const std::string &lan_address6)
{
	std::string conf;
	run_cmd(source_dir() + "/scripts/dnsmasq-conf " + (upstream.empty() ? "" : "--server " + shell_quote(upstream) + " ") +
			(lan_address6.empty() ? "" : "--ipv6 " + shell_quote(lan_address6) + " ") + root.path() + " " +
			lan_address,
		&conf);
	root.write_file("/etc/dnsmasq.conf", conf);
	root.write_file("/var/dnsmasq/portal.hosts", "");
	proc_ = std::make_unique<Process>(
		std::vector<std::string>{"dnsmasq", "--keep-in-foreground", "--log-facility=-",
					 "--conf-file=" + root.host("/etc/dnsmasq.conf")},
		root.host("/var/dnsmasq.log"));
	// The pid file is written once its sockets are bound.
	if (!eventually([&] { return root.exists("/var/dnsmasq/dnsmasq.pid") || !proc_->running(); }) ||
	    !proc_->running())
		throw std::runtime_error("dnsmasq did not start: " + proc_->output());
}

std::string Dnsmasq::lookup(const std::string &name, const std::string &server, const Guest *from)
{
	std::string out;
	std::string cmd = "dig +short +time=2 +tries=1 @" + shell_quote(server) + " " + shell_quote(name) + " A 2>/dev/null";
	if (from)
		from->run(cmd, &out);
	else
		run_cmd(cmd, &out);
	return out;
}

} // namespace testsupport
