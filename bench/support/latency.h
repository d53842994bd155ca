/*
 * Latency figures of a benchmark run: a list of durations in microseconds
 * and the percentiles printed beside each throughput.
 */
#ifndef BENCH_SUPPORT_LATENCY_H
#define BENCH_SUPPORT_LATENCY_H

#include <algorithm>
#include <cstddef>
#include <vector>

struct Latency {
	double p50_ms = 0, p99_ms = 0, max_ms = 0;
};

/* Nearest-rank percentiles; all zero for an empty list. */
inline Latency latency_of(std::vector<double> us)
{
	Latency l;
	if (us.empty())
		return l;
	std::sort(us.begin(), us.end());
	auto rank = [&](double p) {
		size_t i = static_cast<size_t>(p * static_cast<double>(us.size()) + 0.999999);
		return us[std::min(us.size(), std::max<size_t>(i, 1)) - 1] / 1000.0;
	};
	l.p50_ms = rank(0.50);
	l.p99_ms = rank(0.99);
	l.max_ms = us.back() / 1000.0;
	return l;
}

#endif
