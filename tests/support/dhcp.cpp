#include "dhcp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "device.h"

namespace testsupport {

namespace {

/* udhcpc hands options it has no name for over as hex. */
std::string from_hex(const std::string &hex)
{
	std::string text;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
	return text;
}

std::map<std::string, std::string> read_record(const std::string &path)
{
	std::map<std::string, std::string> kv;
	std::ifstream in(path);
	for (std::string line; std::getline(in, line);) {
		size_t eq = line.find('=');
		if (eq != std::string::npos)
			kv[line.substr(0, eq)] = line.substr(eq + 1);
	}
	return kv;
}

} // namespace

DhcpLease dhcp_lease(const Guest &guest, const std::string &record, std::chrono::seconds timeout)
{
	unlink(record.c_str());
	/* a discover a second until the time is up; the whole client bounded besides */
	const std::string tries = std::to_string(timeout.count());
	std::string out;
	int status = guest.run("DHCP_RECORD=" + shell_quote(record) + " timeout " + std::to_string(timeout.count() + 2) +
				       " busybox udhcpc -i eth0 -f -q -n -t " + tries + " -T 1 -A 1 -O 114 -s " +
				       shell_quote(source_dir() + "/tests/support/udhcpc-record") + " 2>&1",
			       &out);
	auto kv = read_record(record);
	if (status != 0 || kv["ip"].empty())
		throw std::runtime_error("no DHCP lease for " + guest.port() + ": " + out);
	DhcpLease lease;
	lease.ip = kv["ip"];
	lease.prefix = atoi(kv["mask"].c_str());
	lease.router = kv["router"];
	lease.dns = kv["dns"];
	lease.seconds = atoi(kv["lease"].c_str());
	lease.captive_portal = from_hex(kv["opt114"]);
	return lease;
}

Dhcp6Info dhcp6_info(const Guest &guest, const std::string &record, std::chrono::seconds timeout)
{
	unlink(record.c_str());
	{
		std::ofstream conf(record + ".conf");
		conf << "option dhcp6.captive-portal code 103 = string;\n"
			"request dhcp6.name-servers, dhcp6.captive-portal;\n";
	}
	{
		/* dhclient hands its script an environment of its own: the record's name goes in here */
		std::ofstream script(record + ".sh");
		script << "#!/bin/sh\nDHCP_RECORD=" << shell_quote(record) << " exec "
		       << shell_quote(source_dir() + "/tests/support/dhclient6-record") << " \"$@\"\n";
	}
	chmod((record + ".sh").c_str(), 0700);
	/* dhclient stays in the foreground (-d) and is ended once the record is there */
	auto client = guest.start({"dhclient", "-6", "-S", "-d", "-1", "-cf", record + ".conf", "-lf", record + ".leases",
				   "-pf", record + ".pid", "-sf", record + ".sh", "eth0"},
				  record + ".log");
	bool got = eventually([&] { return access(record.c_str(), R_OK) == 0; }, timeout);
	const std::string log = client->output();
	client.reset();
	for (const char *ext : {".conf", ".leases", ".pid", ".sh"})
		unlink((record + ext).c_str());
	auto kv = read_record(record);
	if (!got)
		throw std::runtime_error("no DHCPv6 answer for " + guest.port() + ": " + log);
	Dhcp6Info info;
	info.dns = kv["dns"];
	info.captive_portal = kv["opt103"];
	return info;
}

} // namespace testsupport
