/*
 * A fresh lychgate for each size of the scale bench, so that the figures of
 * one size carry no state of the one before: neither its heap nor the
 * libraries its logins loaded.
 */
#ifndef BENCH_SCALE_DAEMON_RESTART_H
#define BENCH_SCALE_DAEMON_RESTART_H

#include <sys/types.h>

#include <string>

/* Stops lychgate `old` (SIGTERM, then SIGKILL after 10 s) and starts a new one
 * from BIN with its output appended to ROOT/var/lychgate.log; it gets SIGTERM
 * when this process ends. The new pid, or -1. */
pid_t restart_lychgate(pid_t old, const std::string &bin, const std::string &root);

/* Stops a lychgate that restart_lychgate started. */
void stop_lychgate(pid_t pid);

#endif
