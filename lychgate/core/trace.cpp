#include "lychgate/core/trace.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "prod_common_debug.h"
#include "sysutil.h"

namespace {

std::string vformat(const char *fmt, va_list ap)
{
	va_list copy;
	va_copy(copy, ap);
	int n = vsnprintf(nullptr, 0, fmt, copy);
	va_end(copy);
	if (n <= 0)
		return "";
	std::string text(static_cast<size_t>(n), '\0');
	vsnprintf(&text[0], static_cast<size_t>(n) + 1, fmt, ap);
	return text;
}

} // namespace

void ptrace_stamp(char *stamp, size_t size)
{
	time_t now = static_cast<time_t>(get_device_time());
	struct tm tm = {};
	localtime_r(&now, &tm);
	snprintf(stamp, size, "%02d-%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
		 tm.tm_sec);
}

void ptrace_line(const char *func, int line, int fg, const char *fmt, ...)
{
	try {
		char head[64];
		snprintf(head, sizeof(head), "%04d %-20.20s: ", line, func);
		va_list ap;
		va_start(ap, fmt);
		std::string text = head + vformat(fmt, ap);
		va_end(ap);
		char stamp[32];
		ptrace_stamp(stamp, sizeof(stamp));
		prod_trace_line(LOG_DEBUG, fg, stamp, text.c_str());
	} catch (...) {
		/* out of memory: the line is lost, the caller goes on */
	}
}
