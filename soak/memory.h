/*
 * Resident memory of a daemon over a soak run: VmRSS sampled every few
 * seconds, and its trend after the warm-up as a least-squares slope.
 */
#ifndef SOAK_MEMORY_H
#define SOAK_MEMORY_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace soak {

/* VmRSS of `pid` in KiB, 0 when it is gone. */
long vm_rss_kib(pid_t pid);

class Memory {
public:
	void take(pid_t pid, double at_s);
	/* KiB per minute over the samples taken at or after `from_s`; 0 for fewer than two. */
	double slope_kib_per_min(double from_s) const;
	/* The sample nearest `at_s` (KiB); 0 when none was taken. */
	long at(double at_s) const;
	long peak() const;
	/*
	 * Prints `daemon`'s figures of a run of `run_s` seconds: VmRSS at start,
	 * after the warm-up, at the end and at its peak, the slope after the
	 * warm-up against `max_slope`, then every sample. The slope.
	 */
	double report(FILE *out, const char *daemon, double run_s, double max_slope) const;

private:
	struct Sample {
		double at_s;
		long kib;
	};
	std::vector<Sample> samples_;
};

} // namespace soak

#endif
