/*
 * What every program of the tree answers on its command line: --help and
 * --version on standard output with status 0, a bad argument named on
 * standard error with status 2. The daemons take nothing else but --syslog.
 */
#ifndef FW_CMDLINE_H
#define FW_CMDLINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* This build's version: the project's, with `git describe` when built from a checkout. */
const char *fw_version(void);
/* Prints "PROGRAM VERSION"; returns 0, the status to exit with. */
int fw_print_version(const char *program);
/* Prints "PROGRAM: bad argument "ARG" (see PROGRAM --help)"; returns 2. */
int fw_bad_argument(const char *program, const char *arg);
/*
 * A daemon's command line: --help (the usage), --version, and --syslog,
 * which sends the log lines to syslog (as does the setting "log.syslog" = 1,
 * read here). -1 when the daemon is to start, else the status to exit with.
 */
int fw_daemon_options(int argc, char **argv, const char *program, const char *usage);

#ifdef __cplusplus
}
#endif

#endif
