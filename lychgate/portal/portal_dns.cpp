/*
 * The portal's names in the device's DNS: exactly the current host names,
 * each leading to the portal address, and none while the portal is off. The
 * rules are the device's, shared with whoever else adds one, so the names
 * this daemon gave are kept in a file beside them ("/var", which lives as
 * long as the rules do): a renamed name is taken out also when the daemon
 * that gave it has since restarted.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fw_root.h"
#include "lychgate/portal/portal.h"
#include "prod_common_debug.h"
#include "sysutil.h"

namespace {

const char kNamesFile[] = "/var/portal.names";

/* stdio, not iostreams: the daemon's only use of those would cost it their locale's pages. */
std::vector<std::string> names_given_before()
{
	std::vector<std::string> names;
	FILE *in = fopen(fw_path(std::string(kNamesFile)).c_str(), "r");
	if (!in)
		return names;
	char line[512];
	while (fgets(line, sizeof(line), in)) {
		line[strcspn(line, "\n")] = '\0';
		if (line[0])
			names.push_back(line);
	}
	fclose(in);
	return names;
}

/* Written whole and renamed into place: a crash leaves the old list or the new one. */
void remember_names(const std::vector<std::string> &names)
{
	std::string path = fw_path(std::string(kNamesFile));
	std::string next = path + ".new";
	FILE *out = fopen(next.c_str(), "w");
	bool written = out != nullptr;
	for (size_t i = 0; written && i < names.size(); i++)
		written = fprintf(out, "%s\n", names[i].c_str()) >= 0;
	if (out && fclose(out) != 0)
		written = false;
	if (!written) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "cannot write %s: %s", kNamesFile,
			   strerror(errno));
		remove(next.c_str());
		return;
	}
	if (rename(next.c_str(), path.c_str()) != 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "cannot write %s: %s", kNamesFile,
			   strerror(errno));
		remove(next.c_str());
	}
}

} // namespace

void portal_dns_names_set(const char *ip)
{
	std::vector<std::string> current;
	for (int n = 0; ip && n < 2; n++) {
		char name[256] = {0};
		get_portal_host_name(n, name, sizeof(name));
		current.push_back(name);
	}
	for (const auto &old : names_given_before())
		if (std::find(current.begin(), current.end(), old) == current.end())
			del_dns_redirect_rule(old.c_str());

	std::vector<std::string> given;
	for (const auto &name : current) {
		del_dns_redirect_rule(name.c_str());
		if (add_dns_redirect_rule(name.c_str(), ip) == 0)
			given.push_back(name);
	}
	remember_names(given);
}
