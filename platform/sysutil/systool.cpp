#include "systool.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fw_root.h"
#include "prod_common_debug.h"

namespace systool {

/* Appends one request word; the run and the tests read what was asked. */
static int record(const char *what)
{
	std::string path = fw_path(std::string("/var/systool.log"));
	std::ofstream out(path, std::ios::app);
	out << what << '\n';
	out.flush();
	if (!out) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "cannot record %s in %s", what,
			   path.c_str());
		return -1;
	}
	return 0;
}

} // namespace systool

int systool_reboot(void) { return systool::record("reboot"); }
int systool_restore_reboot(void) { return systool::record("restore_reboot"); }
int systool_restore_db(void) { return systool::record("restore_db"); }
int systool_restore_pic(void) { return systool::record("restore_pic"); }

int get_prod_version(char *buf, size_t size)
{
	if (!buf || size == 0)
		return -1;
	buf[0] = '\0';
	std::ifstream in(fw_path(std::string("/etc/version")));
	std::string line;
	if (std::getline(in, line))
		snprintf(buf, size, "%s", line.c_str());
	return 0;
}

/* Mount points in "/proc/mounts" are firmware paths, as the device sees them. */
int prod_check_mount_exist(const char *path)
{
	if (!path || !*path)
		return 0;
	std::ifstream in(fw_path(std::string("/proc/mounts")));
	std::string line;
	while (std::getline(in, line)) {
		char dev[256], dir[256];
		if (sscanf(line.c_str(), "%255s %255s", dev, dir) == 2 && strcmp(dir, path) == 0)
			return 1;
	}
	return 0;
}
