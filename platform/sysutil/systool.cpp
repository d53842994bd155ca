#include "systool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fw_root.h"
#include "prod_common_debug.h"

namespace systool {

/* Appends one request word; the run and the tests read what was asked. */
static int record(const char *what)
{
	std::string path = fw_path(std::string("/var/systool.log"));
	FILE *out = fopen(path.c_str(), "ae");
	bool ok = out && fprintf(out, "%s\n", what) > 0;
	if (out && fclose(out) != 0)
		ok = false;
	if (!ok) {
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
	FILE *in = fopen(fw_path(std::string("/etc/version")).c_str(), "re");
	if (!in)
		return 0;
	char *line = nullptr;
	size_t cap = 0;
	ssize_t n = getline(&line, &cap, in);
	if (n > 0) {
		line[strcspn(line, "\n")] = '\0';
		snprintf(buf, size, "%s", line);
	}
	free(line);
	fclose(in);
	return 0;
}

/* Mount points in "/proc/mounts" are firmware paths, as the device sees them. */
int prod_check_mount_exist(const char *path)
{
	if (!path || !*path)
		return 0;
	FILE *in = fopen(fw_path(std::string("/proc/mounts")).c_str(), "re");
	if (!in)
		return 0;
	char *line = nullptr;
	size_t cap = 0;
	int found = 0;
	while (!found && getline(&line, &cap, in) > 0) {
		/* dev and dir as long as the line: a long mount point is compared whole */
		std::vector<char> dev(strlen(line) + 1), dir(strlen(line) + 1);
		found = sscanf(line, "%s %s", dev.data(), dir.data()) == 2 && strcmp(dir.data(), path) == 0;
	}
	free(line);
	fclose(in);
	return found;
}
