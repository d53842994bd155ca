/*
 * Resident memory of a daemon over a soak run: VmRSS (and its anonymous
 * part, the heap and stacks, apart from mapped files such as SQLite's shared
 * memory) sampled every few seconds, and its trend after the warm-up as a
 * least-squares slope.
 */
#ifndef SOAK_MEMORY_H
#define SOAK_MEMORY_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace soak {

class Memory {
public:
	void take(pid_t pid, double at_s);
	/*
	 * Prints `daemon`'s figures of a run of `run_s` seconds: VmRSS at start,
	 * after the warm-up, at the end and at its peak; the slopes of VmRSS
	 * and RssAnon after the warm-up and over the second half of the run,
	 * VmRSS's against `max_slope`; then every sample. The VmRSS slope
	 * after the warm-up.
	 */
	double report(FILE *out, const char *daemon, double run_s, double max_slope) const;
	/*
	 * Whether a run of `run_s` seconds is long enough for its slope to be a
	 * verdict: over a minute or two one step of the allocator reads as a
	 * trend of hundreds of KiB/min.
	 */
	static bool slope_judged(double run_s);

private:
	struct Sample {
		double at_s;
		long rss_kib, anon_kib;
	};
	/* KiB per minute of `field` over the samples taken at or after `from_s`; 0 for fewer than two. */
	double slope(long Sample::*field, double from_s) const;
	/* VmRSS of the sample nearest `at_s` (KiB); 0 when none was taken. */
	long rss_at(double at_s) const;

	std::vector<Sample> samples_;
};

} // namespace soak

#endif
