#include "ate/ate_log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "prod_common_debug.h"

namespace {

int priority_of(int colour)
{
	switch (colour) {
	case ATE_FAIL: return LOG_ERR;
	case ATE_NOTE: return LOG_NOTICE;
	default: return LOG_INFO;
	}
}

/* Without colour a failure's line says so in words. */
const char *failure_word(int colour)
{
	return colour == ATE_FAIL && !prod_log_colour() ? "ERROR " : "";
}

} // namespace

void ate_log(int colour, const char *func, int line, const char *fmt, ...)
{
	char msg[4096];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(msg, sizeof(msg), fmt, ap);
	va_end(ap);
	char text[4096 + 64];
	snprintf(text, sizeof(text), "[ATE] %s%04d %-20.20s: %s", failure_word(colour), line, func, msg);
	prod_trace_line(priority_of(colour), colour, nullptr, text);
}

void ate_stamped_line(int colour, const char *func, int line, const char *text)
{
	time_t now = time(nullptr);
	struct tm tm;
	localtime_r(&now, &tm);
	char stamp[32];
	snprintf(stamp, sizeof(stamp), "%02d-%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
		 tm.tm_sec);
	char line_text[4096 + 64];
	snprintf(line_text, sizeof(line_text), "%s%04d %-20.20s: %s", failure_word(colour), line, func, text);
	prod_trace_line(priority_of(colour), colour, stamp, line_text);
}
