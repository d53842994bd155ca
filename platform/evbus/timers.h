/* Interval timers of the bus loop. Not locked: the loop's lock guards them. */
#ifndef EVBUS_TIMERS_H
#define EVBUS_TIMERS_H

#include <chrono>
#include <vector>

#include "evbus.h"

namespace evbus {

class Timers {
public:
	using clock = std::chrono::steady_clock;
	struct Due {
		evtimer_handler_t handler;
		void *arg;
	};

	void add(clock::duration interval, evtimer_handler_t handler, void *arg);
	/* The earliest deadline; clock::time_point::max() without timers. */
	clock::time_point next_deadline() const;
	/* The timers due at `now`, each rescheduled one interval on. */
	std::vector<Due> take_due(clock::time_point now);

private:
	struct Timer {
		clock::duration interval;
		clock::time_point next;
		evtimer_handler_t handler;
		void *arg;
	};
	std::vector<Timer> timers_;
};

} // namespace evbus

#endif
