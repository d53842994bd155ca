/*
 * What both soak drivers share: the command line (how long, how many
 * clients, at what rate, how often memory is sampled and the slope it may
 * show), the clock of the run, its end on a signal and the daemon's error
 * lines.
 */
#ifndef SOAK_OPTIONS_H
#define SOAK_OPTIONS_H

#include <chrono>
#include <cstdio>
#include <string>

namespace soak {

struct Options {
	double minutes;
	int clients;
	double rate;
	double sample_s = 5;
	double max_slope = 64;	/* KiB/min */
};

/*
 * Reads "--minutes", `clients_flag` ("--guests"), "--rate", "--sample-seconds"
 * and "--max-slope" into `o`. False when the program is to end at once with
 * *status: after printing `usage` for "--help" (0) or a wrong line (2).
 */
bool parse_options(int argc, char **argv, const char *usage, const std::string &clients_flag, Options *o,
		   int *status);

double seconds_since(std::chrono::steady_clock::time_point t);

/*
 * Counts the lines of a daemon's output that hold `mark` (its error lines)
 * and prints the first few; the count.
 */
long print_lines_with(FILE *out, const char *daemon, const std::string &output, const std::string &mark);

/*
 * From now on SIGINT and SIGTERM end the run early instead of the process,
 * so that it still stops its daemons and removes its device root.
 */
void end_early_on_signals();
/* Whether one of those signals came. */
bool ended_early();

} // namespace soak

#endif
