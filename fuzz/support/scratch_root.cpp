/*
 * Creates a temporary device root on the first scratch_root() call, returns the same path on later
 * ones, and deletes the tree from an exit handler.
 */
#include "fuzz/support/scratch_root.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

std::string root;

void remove_root()
{
	// With an error code passed, a failed delete is ignored instead of throwing out of the exit
	// handler.
	std::error_code ec;
	fs::remove_all(root, ec);
}

std::string make_root()
{
	std::string tmpl = fs::temp_directory_path() / "fuzzroot.XXXXXX";
	if (!mkdtemp(&tmpl[0])) {
		perror("fuzz: mkdtemp");
		abort();
	}
	for (const char *dir : {"cfg/db", "var/lock", "etc", "proc", "sys", "tmp"})
		fs::create_directories(fs::path(tmpl) / dir);
	setenv("FW_ROOT", tmpl.c_str(), 1);
	return tmpl;
}

} // namespace

const std::string &scratch_root()
{
	if (root.empty()) {
		root = make_root();
		atexit(remove_root);
	}
	return root;
}

} // namespace fuzz
