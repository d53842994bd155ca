#ifndef TESTSUPPORT_DEVICE_INL_H
#define TESTSUPPORT_DEVICE_INL_H

#include <thread>

namespace testsupport {

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout)
{
	auto end = std::chrono::steady_clock::now() + timeout;
	while (!pred()) {
		if (std::chrono::steady_clock::now() >= end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}

} // namespace testsupport

#endif
