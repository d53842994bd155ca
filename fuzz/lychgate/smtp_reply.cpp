// The SMTP server's replies as the mail client sees them at the end of a
// session: whether it ran, whether the server offered STARTTLS, and the
// message's transfer status (code and text, the server's own).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/support/scratch_root.h"
#include "lychgate/codes/email/email.h"
#include "lychgate/codes/email/email_reply.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::scratch_root();
	return 0;
}

// Input: a byte of flags (session ran, no STARTTLS, no status, no text), two
// bytes of reply code, then the reply text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	const uint8_t flags = data[0];
	std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
	smtp_status_t status = {};
	status.code = (data[1] << 8 | data[2]) % 1000;
	status.text = flags & 8 ? nullptr : &text[0];
	bool ran = flags & 1, no_starttls = flags & 2;
	int result = mail_reply_result("smtp.example", ran, no_starttls, flags & 4 ? nullptr : &status);
	bool sent = ran && !no_starttls && !(flags & 4) && status.code == 250;
	if (result != (sent ? EMAIL_SUCCESS : EMAIL_FAILED))
		abort();
	return 0;
}
