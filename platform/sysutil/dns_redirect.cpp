/*
 * DNS redirect rules: entries of a hosts file that only the device's dnsmasq
 * reads (--addn-hosts), one "ADDRESS NAME" a line. dnsmasq reads such files
 * again on SIGHUP.
 */
#include "sysutil.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "fw_root.h"
#include "platform/sysutil/dnsmasq_files.h"
#include "prod_common_debug.h"

namespace sysutil {

namespace {

const char kHostsFile[] = "/var/dnsmasq/portal.hosts";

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

/* The second whitespace-separated field of `line` (a hosts line's name), or "". */
std::string name_field(const std::string &line)
{
	const char *ws = " \t\r\f\v";
	size_t at = line.find_first_not_of(ws);
	at = at == std::string::npos ? at : line.find_first_of(ws, at);
	at = at == std::string::npos ? at : line.find_first_not_of(ws, at);
	if (at == std::string::npos)
		return "";
	return line.substr(at, line.find_first_of(ws, at) - at);
}

/* The lines of `text` but those for `name`. */
std::string without_name(const std::string &text, const std::string &name)
{
	std::string kept;
	for (size_t start = 0; start < text.size();) {
		size_t end = text.find('\n', start);
		std::string line = text.substr(start, end == std::string::npos ? end : end - start);
		start = end == std::string::npos ? text.size() : end + 1;
		if (name_field(line) != name)
			kept += line + "\n";
	}
	return kept;
}

/* The hosts file without `name`'s entry, plus `entry` when given. */
int rewrite_hosts(const char *name, const std::string &entry)
{
	std::string old_text = read_text(fw_path(std::string(kHostsFile)));
	return replace_dnsmasq_file(kHostsFile, without_name(old_text, name) + entry);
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
