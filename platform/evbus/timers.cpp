#include "platform/evbus/timers.h"

#include <algorithm>

namespace evbus {

void Timers::add(clock::duration interval, evtimer_handler_t handler, void *arg)
{
	timers_.push_back({interval, clock::now() + interval, handler, arg});
}

Timers::clock::time_point Timers::next_deadline() const
{
	auto next = clock::time_point::max();
	for (const Timer &t : timers_)
		next = std::min(next, t.next);
	return next;
}

std::vector<Timers::Due> Timers::take_due(clock::time_point now)
{
	std::vector<Due> due;
	for (Timer &t : timers_) {
		if (t.next > now)
			continue;
		due.push_back({t.handler, t.arg});
		t.next += t.interval;
		/* A loop held up by a long handler skips the missed ticks. */
		if (t.next <= now)
			t.next = now + t.interval;
	}
	return due;
}

} // namespace evbus
