#include "ate/ate_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

void ate_log(int colour, const char *func, int line, const char *fmt, ...)
{
	char msg[4096];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(msg, sizeof(msg), fmt, ap);
	va_end(ap);
	printf("\033[1;%d;%dm[ATE] %04d %-20.20s: %s\033[0m\n", 40, colour, line, func, msg);
	fflush(stdout);
}

void ate_stamped_line(int colour, const char *func, int line, const char *text)
{
	time_t now = time(nullptr);
	struct tm tm;
	localtime_r(&now, &tm);
	printf("\033[0m[%02d-%02d %02d:%02d:%02d] \033[0m", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
	       tm.tm_min, tm.tm_sec);
	printf("\033[1;%d;%dm%04d %-20.20s: %s\033[0m\n", 40, colour, line, func, text);
	fflush(stdout);
}
