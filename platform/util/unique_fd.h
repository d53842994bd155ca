/* Descriptor helpers shared by the platform layers. */
#ifndef PLATFORM_UTIL_UNIQUE_FD_H
#define PLATFORM_UTIL_UNIQUE_FD_H

#include <unistd.h>

#include <cerrno>
#include <string>

namespace fwutil {

/* Closes its descriptor (when it has one) as it goes out of scope. */
struct unique_fd {
	int fd;
	explicit unique_fd(int f) : fd(f) {}
	~unique_fd()
	{
		if (fd >= 0)
			close(fd);
	}
	unique_fd(const unique_fd &) = delete;
	unique_fd &operator=(const unique_fd &) = delete;
};

/* Writes all of `data`, through short writes and interruptions. */
inline bool write_all(int fd, const std::string &data)
{
	size_t off = 0;
	while (off < data.size()) {
		ssize_t n = write(fd, data.data() + off, data.size() - off);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		off += static_cast<size_t>(n);
	}
	return true;
}

} // namespace fwutil

#endif
