/*
 * The command line both soak drivers share: how long, how many clients,
 * at what rate, how often memory is sampled and the slope it may show.
 */
#ifndef SOAK_OPTIONS_H
#define SOAK_OPTIONS_H

#include <string>

namespace soak {

struct Options {
	double minutes;
	int clients;
	double rate;
	double sample_s = 5;
	double max_slope = 64;	/* KiB/min */
};

/* Reads "--minutes", `clients_flag` ("--guests"), "--rate", "--sample-seconds" and "--max-slope". */
bool parse_options(int argc, char **argv, const std::string &clients_flag, Options *o);

} // namespace soak

#endif
