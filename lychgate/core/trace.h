/*
 * The daemon's direct trace lines on standard output, beside prod_debug:
 * "\e[0m[MM-DD hh:mm:ss] \e[0m" in local time, then the line in colour.
 */
#ifndef LYCHGATE_TRACE_H
#define LYCHGATE_TRACE_H

/* The time piece alone; the caller holds stdout's lock and writes the rest. */
void ptrace_time(void);
/* One whole line "\e[1;40;<fg>m<line> <func>: <message>\e[0m\n", flushed. */
void ptrace_line(const char *func, int line, int fg, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
#define PTRACE_LINE(fg, fmt, ...) ptrace_line(__func__, __LINE__, (fg), fmt, ##__VA_ARGS__)

#endif
