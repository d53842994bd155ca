#include "memory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace soak {

namespace {

/* A "NAME: N kB" line of /proc/PID/status, in KiB; 0 when the process is gone. */
long status_kib(pid_t pid, const std::string &name)
{
	// If the file cannot be opened, getline fails at once and the result is 0.
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	// A match needs the colon right after the name, so a longer key with the same beginning is
	// passed over. atol skips the padding and stops at the unit.
	for (std::string line; std::getline(in, line);)
		if (line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
			return atol(line.c_str() + name.size() + 1);
	return 0;
}

/* The warm-up of a run: a fifth of it, between 10 s and 2 min. */
double warmup_s(double run_s) { return std::min(120.0, std::max(10.0, run_s / 5)); }

/* What a slope is judged over at the least, after the warm-up. */
constexpr double judged_window_s = 240;

} // namespace

void Memory::take(pid_t pid, double at_s)
{
	samples_.push_back({at_s, status_kib(pid, "VmRSS"), status_kib(pid, "RssAnon")});
}

double Memory::slope(long Sample::*field, double from_s) const
{
	double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
	for (const Sample &s : samples_) {
		if (s.at_s < from_s)
			continue;
		double x = s.at_s / 60, y = static_cast<double>(s.*field);
		n++;
		sx += x;
		sy += y;
		sxx += x * x;
		sxy += x * y;
	}
	// Samples of 100, 110 and 120 KiB at minutes 1, 2 and 3 give n 3, sx 6, sy 330, sxx 14 and sxy
	// 680, so d is 6 and the slope 60 / 6 = 10 KiB/min. Samples that share one time make d 0,
	// which must not be divided by.
	double d = n * sxx - sx * sx;
	return n < 2 || d <= 0 ? 0 : (n * sxy - sx * sy) / d;
}

long Memory::rss_at(double at_s) const
{
	long kib = 0;
	// Infinity lets the first sample win whatever its distance; on a tie the earlier one stays.
	double best = INFINITY;
	for (const Sample &s : samples_)
		if (std::fabs(s.at_s - at_s) < best) {
			best = std::fabs(s.at_s - at_s);
			kib = s.rss_kib;
		}
	return kib;
}

double Memory::report(FILE *out, const char *daemon, double run_s, double max_slope) const
{
	double warm = warmup_s(run_s), rss = slope(&Sample::rss_kib, warm);
	long peak = 0;
	for (const Sample &s : samples_)
		peak = std::max(peak, s.rss_kib);
	fprintf(out, "%s VmRSS: %ld KiB at start, %ld KiB after the warm-up (%.0f s), %ld KiB at the end, "
		"peak %ld KiB\n", daemon, rss_at(0), rss_at(warm), warm, rss_at(run_s), peak);
	fprintf(out, "%s VmRSS slope after the warm-up: %+.1f KiB/min (limit %.0f); RssAnon %+.1f KiB/min; "
		"second half of the run: VmRSS %+.1f, RssAnon %+.1f KiB/min\n", daemon, rss, max_slope,
		slope(&Sample::anon_kib, warm), slope(&Sample::rss_kib, run_s / 2), slope(&Sample::anon_kib, run_s / 2));
	if (!slope_judged(run_s))
		fprintf(out, "%s VmRSS slope not judged: %.0f s after the warm-up, at least %.0f s needed\n", daemon,
			run_s - warm, judged_window_s);
	fprintf(out, "samples (VmRSS, RssAnon):\n");
	for (const Sample &s : samples_)
		fprintf(out, "  after %6.1f s: %ld KiB, %ld KiB\n", s.at_s, s.rss_kib, s.anon_kib);
	return rss;
}

bool Memory::slope_judged(double run_s)
{
	return run_s - warmup_s(run_s) >= judged_window_s;
}

} // namespace soak
