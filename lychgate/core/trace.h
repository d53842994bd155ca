/*
 * The daemon's direct trace lines beside prod_debug: the local time as
 * "[MM-DD hh:mm:ss] ", then the line; in colour ("\e[0m[MM-DD hh:mm:ss] \e[0m"
 * and "\e[1;40;<fg>m...\e[0m") only on a terminal, to syslog when the log goes there.
 */
#ifndef LYCHGATE_TRACE_H
#define LYCHGATE_TRACE_H

#include <cstddef>

/* The time piece, "MM-DD hh:mm:ss" on the device's clock. */
void ptrace_stamp(char *stamp, size_t size);
/* One whole line "<line> <func>: <message>", written at once. */
void ptrace_line(const char *func, int line, int fg, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
#define PTRACE_LINE(fg, fmt, ...) ptrace_line(__func__, __LINE__, (fg), fmt, ##__VA_ARGS__)

#endif
