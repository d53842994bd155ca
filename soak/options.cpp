#include "options.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fw_cmdline.h"

namespace soak {

// Atomic because the handler can interrupt a thread at any moment; nothing here resets it.
static std::atomic<bool> signalled{false};

/* The argument it cannot take, "" for values out of range, nullptr when all fit. */
static const char *read_options(int argc, char **argv, const std::string &clients_flag, Options *o)
{
	for (int i = 1; i < argc; i += 2) {
		std::string a = argv[i];
		if (i + 1 >= argc)
			return argv[i];
		double v = atof(argv[i + 1]);
		if (a == "--minutes")
			o->minutes = v;
		else if (a == clients_flag)
			o->clients = static_cast<int>(v);
		else if (a == "--rate")
			o->rate = v;
		else if (a == "--sample-seconds")
			o->sample_s = v;
		else if (a == "--max-slope")
			o->max_slope = v;
		else
			return argv[i];
	}
	return o->minutes > 0 && o->clients > 0 && o->rate > 0 && o->sample_s > 0 ? nullptr : "";
}

bool parse_options(int argc, char **argv, const char *usage, const std::string &clients_flag, Options *o,
		   int *status)
{
	if (argc > 1 && std::string(argv[1]) == "--help") {
		fputs(usage, stdout);
		*status = 0;
		return false;
	}
	if (const char *bad = read_options(argc, argv, clients_flag, o)) {
		if (*bad)
			fw_bad_argument(program_invocation_short_name, bad);
		fputs(usage, stderr);
		*status = 2;
		return false;
	}
	return true;
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

long print_lines_with(FILE *out, const char *daemon, const std::string &output, const std::string &mark)
{
	const long shown = 5;
	long count = 0;
	for (size_t at = 0, nl; at < output.size(); at = nl + 1) {
		// A last line without a newline runs to the end of the output.
		nl = output.find('\n', at);
		if (nl == std::string::npos)
			nl = output.size();
		std::string line = output.substr(at, nl - at);
		if (line.find(mark) == std::string::npos)
			continue;
		// The count goes on past the printing limit: 8 matches print 5 lines and return 8.
		if (count++ < shown)
			fprintf(out, "  %s: %s\n", daemon, line.c_str());
	}
	fprintf(out, "%s error lines during the run: %ld\n", daemon, count);
	return count;
}

void end_early_on_signals()
{
	struct sigaction sa {};
	sa.sa_handler = [](int) { signalled = true; };
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
}

bool ended_early() { return signalled; }

} // namespace soak
