#include "sysutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cfm.h"

namespace sysutil {

static double real_uptime()
{
	timespec ts;
	clock_gettime(CLOCK_BOOTTIME, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

/*
 * The test clock: device uptime = real uptime * scale + offset, and the
 * device time moves by the same amount relative to the real time.
 */
static double uptime_shift(double uptime)
{
	return uptime * (get_clock_scale() - 1.0) + prod_cfm_get_int_val("test.clock.offset");
}

static const char *local_text(char *buf, size_t size, const char *layout)
{
	time_t now = static_cast<time_t>(get_device_time());
	struct tm tm;
	if (!localtime_r(&now, &tm) || strftime(buf, size, layout, &tm) == 0)
		buf[0] = '\0';
	return buf;
}

} // namespace sysutil

double get_clock_scale(void)
{
	char text[32];
	if (!GetValue("test.clock.scale", text))
		return 1.0;
	char *end;
	double scale = strtod(text, &end);
	/* beyond this the device clock no longer fits its integer types */
	if (end == text || *end || !(scale >= 1.0 && scale <= 1e6))
		return 1.0;
	return scale;
}

long get_sys_uptime(void)
{
	double up = sysutil::real_uptime();
	return static_cast<long>(up + sysutil::uptime_shift(up));
}

long long get_device_time(void)
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	double t = now.tv_sec + now.tv_nsec / 1e9 + sysutil::uptime_shift(sysutil::real_uptime());
	return static_cast<long long>(std::floor(t));
}

long long get_now_ms(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char *get_date_str(void)
{
	thread_local char buf[32];
	return sysutil::local_text(buf, sizeof(buf), "%Y-%m-%d");
}

const char *get_datetime_str(void)
{
	thread_local char buf[32];
	return sysutil::local_text(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S");
}

int lang_is_cn(void)
{
	char lang[16];
	return GetValue("sys.language", lang) && strcmp(lang, "cn") == 0;
}
