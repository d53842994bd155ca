#include "lychgate/codes/email/email_job.h"

#include <cstdio>
#include <cstring>

#include "lychgate/core/record_reader.h"

namespace {

constexpr size_t kTagChars = 99;
constexpr size_t kAddrChars = 63;

} // namespace

int email_addr_is_valid(const char *addr)
{
	if (*addr == '\0')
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
	RecordReader r(text);
	bool cut = false;
	if (!r.read_text(job->tag, sizeof(job->tag), kTagChars) ||
	    !r.read_text_cut(job->addr, sizeof(job->addr), kAddrChars, &cut) || !r.read_id(&job->portal_id) ||
	    !r.at_end()) {
		memset(job, 0, sizeof(*job));
		return EMAIL_JOB_MALFORMED;
	}
	job->addr_too_long = cut;
	if (cut || !email_addr_is_valid(job->addr))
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
