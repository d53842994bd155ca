#include "fw_root.h"

#include <cstdio>
#include <cstdlib>

namespace fwroot {

/* Read on every call: tests give each case a device root of its own. */
static std::string read_root()
{
	const char *env = getenv("FW_ROOT");
	std::string root = env ? env : "";
	while (!root.empty() && root.back() == '/')
		root.pop_back();
	return root;
}

} // namespace fwroot

const char *fw_root(void)
{
	thread_local std::string root;
	root = fwroot::read_root();
	return root.c_str();
}

std::string fw_path(const std::string &path)
{
	if (path.empty() || path[0] != '/')
		return path;
	return fwroot::read_root() + path;
}

int fw_path(const char *path, char *buf, size_t size)
{
	if (!path || !buf || size == 0)
		return 0;
	std::string host = fw_path(std::string(path));
	return snprintf(buf, size, "%s", host.c_str()) < static_cast<int>(size);
}
