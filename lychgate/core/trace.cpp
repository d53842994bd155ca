#include "lychgate/core/trace.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "prod_common_debug.h"
#include "sysutil.h"

void ptrace_time(void)
{
	time_t now = static_cast<time_t>(get_device_time());
	struct tm tm = {};
	localtime_r(&now, &tm);
	printf("\033[0m[%02d-%02d %02d:%02d:%02d] \033[0m", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
	       tm.tm_sec);
}

void ptrace_line(const char *func, int line, int fg, const char *fmt, ...)
{
	/* both pieces under one lock, so no other thread's line lands between them */
	flockfile(stdout);
	ptrace_time();
	printf("\033[1;%d;%dm%04d %-20.20s: ", B_BLACK, fg, line, func);
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\033[0m\n");
	fflush(stdout);
	funlockfile(stdout);
}
