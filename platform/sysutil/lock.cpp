#include "sysutil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "fw_root.h"
#include "prod_common_debug.h"

namespace sysutil {

static bool valid_lock_name(const char *name)
{
	return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 &&
	       strcmp(name, "..") != 0;
}

} // namespace sysutil

/*
 * An flock on "/var/lock/<name>.lock": the kernel drops it when the process
 * ends, however it ends. O_CLOEXEC keeps shell children from holding it on.
 */
int ipc_lock_nowait(const char *name)
{
	static std::mutex mu;
	static std::map<std::string, int> held;

	if (!sysutil::valid_lock_name(name)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "invalid lock name");
		return 0;
	}
	std::lock_guard<std::mutex> guard(mu);
	if (held.count(name))
		return 1;
	std::string dir = fw_path(std::string("/var/lock"));
	std::error_code ec;
	std::filesystem::create_directories(dir, ec);	// an open failure below says why
	std::string path = dir + "/" + name + ".lock";
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "open %s: %s", path.c_str(),
			   strerror(errno));
		return 0;
	}
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		close(fd);
		return 0;
	}
	held[name] = fd;
	return 1;
}
