// Observing the portal side of a device from a test: the event listener.
#ifndef PORTAL_DEVICE_H
#define PORTAL_DEVICE_H

#include <chrono>
#include <string>

#include "device.h"

namespace portaltest {

/*
 * Whether the daemon's event listener holds a channel to the module now
 * loaded: an event the daemon ignores reaches one receiver. It reopens at
 * its next failed receive, within 11 s of a reload.
 */
inline bool listener_attached()
{
	return testsupport::eventually([] {
		std::string out;
		testsupport::run_cmd(testsupport::bin_dir() + "/portalctl event '{\"Probe\":1}'", &out);
		return out == "1\n";
	}, std::chrono::seconds(20));
}

} // namespace portaltest

#endif
