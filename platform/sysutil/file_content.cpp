/*
 * Loads a regular file into a malloc'ed buffer that the caller frees, adding a terminator that the
 * length leaves out. It returns 1 on success and 0 on failure, when the outputs stay untouched.
 */
#include "sysutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "fw_root.h"
#include "platform/util/unique_fd.h"

/* Read to its end, not to the size stat gave: a file may grow or shrink meanwhile. */
int get_file_content(const char *path, char **buf, int *len)
{
	if (!path || !buf || !len)
		return 0;
	fwutil::unique_fd fd(open(fw_path(std::string(path)).c_str(), O_RDONLY | O_CLOEXEC));
	struct stat st;
	if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
		return 0;
	// One more than the size, so an unchanged file ends without growing the buffer: 100 bytes give
	// cap 101, and the second read returns 0. The malloc adds another byte for the terminator.
	size_t cap = static_cast<size_t>(st.st_size) + 1;
	size_t used = 0;
	char *data = static_cast<char *>(malloc(cap + 1));
	if (!data)
		return 0;
	for (;;) {
		if (used == cap) {
			// Stops the doubling before the length could outgrow an int.
			if (cap >= INT_MAX / 2) {
				free(data);
				return 0;
			}
			char *bigger = static_cast<char *>(realloc(data, cap * 2 + 1));
			if (!bigger) {
				free(data);
				return 0;
			}
			data = bigger;
			cap *= 2;
		}
		ssize_t n = read(fd.fd, data + used, cap - used);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			free(data);
			return 0;
		}
		if (n == 0)
			break;
		used += static_cast<size_t>(n);
	}
	if (used > INT_MAX - 1) {
		free(data);
		return 0;
	}
	data[used] = '\0';
	*buf = data;
	*len = static_cast<int>(used);
	return 1;
}
