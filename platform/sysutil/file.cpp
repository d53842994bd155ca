/*
 * Answers questions about a firmware path from its stat data, without opening the file.
 */
#include "sysutil.h"

#include <sys/stat.h>

#include <string>

#include "fw_root.h"

int file_check_exist_or_not(const char *path)
{
	if (!path)
		return 0;
	struct stat st;
	// stat follows links, so a dangling link counts as absent, while a directory counts as
	// present.
	return stat(fw_path(std::string(path)).c_str(), &st) == 0;
}

int prod_check_file_exist(const char *path)
{
	return file_check_exist_or_not(path);
}

int file_is_root_private(const char *path, const char **why)
{
	const char *unused;
	// Lets the branches below set a reason without testing for null. On success the caller's
	// pointer is left as it was.
	if (!why)
		why = &unused;
	struct stat st;
	/* lstat: a link's target is not what the caller named */
	if (!path || lstat(fw_path(std::string(path)).c_str(), &st) != 0)
		*why = "missing";
	else if (S_ISLNK(st.st_mode))
		*why = "a symbolic link";
	else if (!S_ISREG(st.st_mode))
		*why = "not a regular file";
	else if (st.st_uid != 0)
		*why = "not owned by root";
	else if (st.st_mode & (S_IWGRP | S_IWOTH))
		*why = "writable by group or others";
	else
		return 1;
	return 0;
}
