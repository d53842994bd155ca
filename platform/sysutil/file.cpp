#include "sysutil.h"

#include <sys/stat.h>

#include <string>

#include "fw_root.h"

int file_check_exist_or_not(const char *path)
{
	if (!path)
		return 0;
	struct stat st;
	return stat(fw_path(std::string(path)).c_str(), &st) == 0;
}

int prod_check_file_exist(const char *path)
{
	return file_check_exist_or_not(path);
}
