#include "memory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace soak {

long vm_rss_kib(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(in, line);)
		if (line.rfind("VmRSS:", 0) == 0)
			return atol(line.c_str() + 6);
	return 0;
}

void Memory::take(pid_t pid, double at_s) { samples_.push_back({at_s, vm_rss_kib(pid)}); }

double Memory::slope_kib_per_min(double from_s) const
{
	double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
	for (const Sample &s : samples_) {
		if (s.at_s < from_s)
			continue;
		double x = s.at_s / 60;
		n++;
		sx += x;
		sy += static_cast<double>(s.kib);
		sxx += x * x;
		sxy += x * static_cast<double>(s.kib);
	}
	double d = n * sxx - sx * sx;
	return n < 2 || d <= 0 ? 0 : (n * sxy - sx * sy) / d;
}

long Memory::at(double at_s) const
{
	long kib = 0;
	double best = INFINITY;
	for (const Sample &s : samples_)
		if (std::fabs(s.at_s - at_s) < best) {
			best = std::fabs(s.at_s - at_s);
			kib = s.kib;
		}
	return kib;
}

long Memory::peak() const
{
	long kib = 0;
	for (const Sample &s : samples_)
		kib = std::max(kib, s.kib);
	return kib;
}

/* The warm-up of a run: a fifth of it, between 10 s and 2 min. */
static double warmup_s(double run_s) { return std::min(120.0, std::max(10.0, run_s / 5)); }

double Memory::report(FILE *out, const char *daemon, double run_s, double max_slope) const
{
	double warm = warmup_s(run_s), slope = slope_kib_per_min(warm);
	fprintf(out, "%s VmRSS: %ld KiB at start, %ld KiB after the warm-up (%.0f s), %ld KiB at the end, "
		"peak %ld KiB\n", daemon, at(0), at(warm), warm, at(run_s), peak());
	fprintf(out, "%s VmRSS slope after the warm-up: %+.1f KiB/min (limit %.0f)\n", daemon, slope, max_slope);
	fprintf(out, "VmRSS samples:\n");
	for (const Sample &s : samples_)
		fprintf(out, "  after %6.1f s: %ld KiB\n", s.at_s, s.kib);
	return slope;
}

} // namespace soak
