/* Unix socket addresses of firmware paths, resolved under the device root. */
#ifndef KMOD_UNIX_ADDR_H
#define KMOD_UNIX_ADDR_H

#include <sys/un.h>

#include <cstring>
#include <string>

#include "fw_root.h"

namespace kmod {

/* False when the host path does not fit into sun_path. */
inline bool make_addr(const char *firmware_path, sockaddr_un *addr)
{
	std::string host = fw_path(std::string(firmware_path));
	memset(addr, 0, sizeof(*addr));
	addr->sun_family = AF_UNIX;
	if (host.size() >= sizeof(addr->sun_path))
		return false;
	memcpy(addr->sun_path, host.c_str(), host.size() + 1);
	return true;
}

} // namespace kmod

#endif
