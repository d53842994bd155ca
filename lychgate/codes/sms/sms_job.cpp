#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lychgate/codes/sms/sms.h"
#include "lychgate/core/log.h"
#include "lychgate/core/record_reader.h"
#include "tables/portal_auth.h"

namespace {

// What of a gateway answer goes into a log line: it may be large, and it is the peer's text.
constexpr size_t kLoggedChars = 200;

std::string head_of(const char *text, size_t n)
{
	std::string s(text, strnlen(text, n));
	return s;
}

// The status line's code; -1 when the answer does not begin with one.
// HTTP/2 has no reason phrase ("HTTP/2 200"), so the code alone decides.
int status_code(const char *rsp)
{
	if (strncmp(rsp, "HTTP/", 5) != 0)
		return -1;
	const char *sp = strchr(rsp, ' ');
	const char *eol = strstr(rsp, "\r\n");
	if (!sp || !eol || sp > eol || !isdigit(static_cast<unsigned char>(sp[1])))
		return -1;
	return static_cast<int>(strtol(sp + 1, nullptr, 10));
}

std::string status_line(const char *rsp)
{
	const char *eol = strstr(rsp, "\r\n");
	return head_of(rsp, eol ? static_cast<size_t>(eol - rsp) : kLoggedChars);
}

// The provider's failure marker in a body.
std::string fail_marker(const sms_t *sms)
{
	switch (sms->provider) {
	case SMS_PROVIDER_JXT:
		return "-";
	case SMS_PROVIDER_NEXMO:
		return "\"error-text\":";
	default:
		return head_of(sms->fail_feature, 31);
	}
}

} // namespace

int is_phone_number(const char *phone)
{
	if (*phone == '+')
		phone++;
	size_t digits = strspn(phone, "0123456789");
	return phone[digits] == '\0' && digits >= 3 && digits <= SMS_PHONE_CHARS;
}

int parse_sms_job(const char *text, sms_job_t *job)
{
	memset(job, 0, sizeof(*job));
	if (!text)
		return 0;
	RecordReader r(text);
	// The closing "~" may be missing; nothing else may follow the id.
	if (!r.read_text(job->tag, sizeof(job->tag), SMS_TAG_CHARS) ||
	    !r.read_text(job->phone, sizeof(job->phone), SMS_PHONE_CHARS) || !r.read_id(&job->id) ||
	    !r.at_end(true)) {
		job->id = 0;
		return 0;
	}
	return is_phone_number(job->phone);
}

int check_sms_rsp(const char *rsp, const sms_t *sms)
{
	std::string marker = fail_marker(sms);
	if (marker.empty()) {
		LG_ERROR("fail_feature is null");
		return SMS_FAILED;
	}
	if (status_code(rsp) != 200) {
		LG_ERROR("not 200: %s", status_line(rsp).c_str());
		return SMS_TIMEOUT;
	}
	const char *body = strstr(rsp, "\r\n\r\n");
	if (!body || !body[4]) {
		LG_ERROR("no content: %s", status_line(rsp).c_str());
		return SMS_FAILED;
	}
	body += 4;
	if (strstr(body, marker.c_str())) {
		LG_DEBUG("fail: %s", head_of(body, kLoggedChars).c_str());
		return SMS_FAILED;
	}
	return SMS_SUCCESS;
}
