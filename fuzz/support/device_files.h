/*
 * Files of a target's scratch root (see scratch_root.h), and its standard
 * output: the daemons' log and trace lines, most of a target's time, go to
 * /dev/null.
 */
#ifndef FUZZ_DEVICE_FILES_H
#define FUZZ_DEVICE_FILES_H

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support/scratch_root.h"

namespace fuzz {

/* Writes a file under the scratch root, making its folders. */
inline void write_root_file(const std::string &fw_path, const std::string &content)
{
	std::filesystem::path p = scratch_root() + fw_path;
	std::filesystem::create_directories(p.parent_path());
	std::ofstream(p, std::ios::binary) << content;
}

inline void silence_stdout()
{
	int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (null_fd >= 0) {
		dup2(null_fd, STDOUT_FILENO);
		close(null_fd);
	}
}

} // namespace fuzz

#endif
