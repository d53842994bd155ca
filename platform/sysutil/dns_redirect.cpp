/*
 * DNS redirect rules: entries of a hosts file that only the device's dnsmasq
 * reads (--addn-hosts), one "ADDRESS NAME" a line. dnsmasq reads such files
 * again on SIGHUP.
 */
#include "sysutil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fw_root.h"
#include "platform/util/unique_fd.h"
#include "prod_common_debug.h"

namespace sysutil {

namespace {

const char kHostsDir[] = "/var/dnsmasq";
const char kHostsFile[] = "/var/dnsmasq/portal.hosts";
const char kPidFile[] = "/var/dnsmasq/dnsmasq.pid";

bool is_dns_name(const char *name)
{
	size_t len = strlen(name);
	if (len == 0 || len > 253 || name[0] == '.' || strstr(name, ".."))
		return false;
	return strspn(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") == len;
}

bool is_dotted_ipv4(const char *address)
{
	struct in_addr a;
	return inet_pton(AF_INET, address, &a) == 1;
}

std::string read_text(const std::string &host_path)
{
	std::ifstream in(host_path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

/* The lines of `text` but those for `name`. */
std::string without_name(const std::string &text, const std::string &name)
{
	std::istringstream lines(text);
	std::string kept, line;
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string address, entry;
		fields >> address >> entry;
		if (entry != name)
			kept += line + "\n";
	}
	return kept;
}

/* Replaces the file in one rename, so dnsmasq never reads half of it. */
bool write_atomically(const std::string &host_path, const std::string &text)
{
	std::string tmp = host_path + ".new";
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool ok = fwutil::write_all(fd, text) && fsync(fd) == 0;
	ok = close(fd) == 0 && ok;
	if (ok && rename(tmp.c_str(), host_path.c_str()) == 0)
		return true;
	unlink(tmp.c_str());
	return false;
}

/* SIGHUP to the dnsmasq of the pid file; a stale pid that now names another program is left alone. */
void reload_dnsmasq()
{
	std::string pid_text = read_text(fw_path(std::string(kPidFile)));
	int pid = atoi(pid_text.c_str());
	if (pid <= 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "prod", "no dnsmasq to reload");
		return;
	}
	std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
	if (comm != "dnsmasq\n") {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "pid %d of %s is not dnsmasq", pid, kPidFile);
		return;
	}
	if (kill(pid, SIGHUP) != 0)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "reload dnsmasq: %s", strerror(errno));
}

/* The hosts file without `name`'s entry, plus `entry` when given. */
int rewrite_hosts(const char *name, const std::string &entry)
{
	mkdir(fw_path(std::string(kHostsDir)).c_str(), 0755);
	std::string host_path = fw_path(std::string(kHostsFile));
	std::string old_text = read_text(host_path);
	std::string new_text = without_name(old_text, name) + entry;
	if (new_text == old_text)
		return 0;
	if (!write_atomically(host_path, new_text)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "write %s: %s", kHostsFile, strerror(errno));
		return -1;
	}
	reload_dnsmasq();
	return 0;
}

} // namespace

} // namespace sysutil

int add_dns_redirect_rule(const char *name, const char *address)
{
	if (!name || !address || !sysutil::is_dns_name(name) || !sysutil::is_dotted_ipv4(address)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "bad DNS redirect rule \"%s\" -> \"%s\"",
			   name ? name : "", address ? address : "");
		return -1;
	}
	return sysutil::rewrite_hosts(name, std::string(address) + " " + name + "\n");
}

int del_dns_redirect_rule(const char *name)
{
	if (!name || !sysutil::is_dns_name(name)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "bad DNS redirect rule name \"%s\"",
			   name ? name : "");
		return -1;
	}
	return sysutil::rewrite_hosts(name, "");
}
