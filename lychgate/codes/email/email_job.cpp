#include "lychgate/codes/email/email_job.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kTagChars = sizeof(email_job_t::tag) - 1;
constexpr size_t kAddrChars = sizeof(email_job_t::addr) - 1;

bool read_portal_id(const char *text, int *id)
{
	// As %d: leading blanks and a sign, then at least one digit.
	const char *p = text;
	while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
		p++;
	const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
	if (*digits < '0' || *digits > '9')
		return false;
	errno = 0;
	char *end;
	long v = strtol(p, &end, 10);
	if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
		return false;
	*id = static_cast<int>(v);
	return true;
}

} // namespace

int email_addr_is_valid(const char *addr)
{
	size_t len = strlen(addr);
	if (len == 0 || len > kAddrChars)
		return 0;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(addr); *p; p++)
		if (*p <= ' ' || *p == 0x7f || strchr("<>\"(),;\\[]", *p))
			return 0;
	const char *at = strrchr(addr, '@');
	return at && at != addr && at[1] != '\0';
}

email_job_res_t parse_email_job(const char *text, email_job_t *job)
{
	if (!text || !job)
		return EMAIL_JOB_MALFORMED;
	const char *tag_end = strchr(text, '~');
	if (!tag_end || tag_end == text || static_cast<size_t>(tag_end - text) > kTagChars)
		return EMAIL_JOB_MALFORMED;
	const char *addr = tag_end + 1;
	const char *addr_end = strchr(addr, '~');
	if (!addr_end || addr_end == addr)
		return EMAIL_JOB_MALFORMED;
	if (!read_portal_id(addr_end + 1, &job->portal_id))
		return EMAIL_JOB_MALFORMED;

	memcpy(job->tag, text, static_cast<size_t>(tag_end - text));
	size_t addr_len = static_cast<size_t>(addr_end - addr);
	job->addr_too_long = addr_len > kAddrChars;
	memcpy(job->addr, addr, job->addr_too_long ? kAddrChars : addr_len);
	if (job->addr_too_long || !email_addr_is_valid(job->addr))
		return EMAIL_JOB_BAD_ADDRESS;
	return EMAIL_JOB_OK;
}

void mail_zone_text(long offset, char *buf, size_t size)
{
	unsigned long abs_off = offset < 0 ? 0UL - static_cast<unsigned long>(offset) : static_cast<unsigned long>(offset);
	snprintf(buf, size, "GMT%c%u:%02u", offset > 0 ? '-' : '+', static_cast<unsigned>(abs_off / 3600),
		 static_cast<unsigned>(abs_off % 3600 / 60));
}

void mail_date_text(time_t now, long offset, char *buf, size_t size)
{
	static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
	static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
					   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	time_t wall = now + static_cast<time_t>(offset);
	struct tm tm;
	if (!gmtime_r(&wall, &tm)) {
		snprintf(buf, size, "%s", "");
		return;
	}
	unsigned long abs_off = offset < 0 ? 0UL - static_cast<unsigned long>(offset) : static_cast<unsigned long>(offset);
	snprintf(buf, size, "%s, %02d %s %04d %02d:%02d:%02d %c%02u%02u", days[tm.tm_wday], tm.tm_mday,
		 months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+',
		 static_cast<unsigned>(abs_off / 3600 % 100), static_cast<unsigned>(abs_off % 3600 / 60));
}
