// The send jobs the web server publishes for a verification code:
// "tag~phone~portal id~" with "auth.send.sms", "tag~address~portal id" with
// "auth.send.email". Input: the text of both.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/scratch_root.h"
#include "lychgate/codes/email/email_job.h"
#include "lychgate/codes/sms/sms.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::scratch_root();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);

	sms_job_t sms;
	if (parse_sms_job(text.c_str(), &sms) && (!is_phone_number(sms.phone) || sms.id < 0))
		abort();
	if (!memchr(sms.tag, 0, sizeof(sms.tag)) || !memchr(sms.phone, 0, sizeof(sms.phone)))
		abort();

	// What may reach the mail's headers: never an address that could add to them.
	email_job_t mail = {};	// the reader fills a zeroed job
	email_job_res_t res = parse_email_job(text.c_str(), &mail);
	if (!memchr(mail.tag, 0, sizeof(mail.tag)) || !memchr(mail.addr, 0, sizeof(mail.addr)))
		abort();
	if (res == EMAIL_JOB_OK && (!email_addr_is_valid(mail.addr) || strpbrk(mail.addr, " \r\n<>\",;")))
		abort();
	return 0;
}
