#include "lychgate/codes/email/email_reply.h"

#include "lychgate/codes/email/email.h"
#include "lychgate/core/log.h"

int mail_reply_result(const char *server, int session_ran, bool starttls_missing, const smtp_status_t *status)
{
	char err[128];
	if (!session_ran) {
		LG_ERROR("Failed to smtp_start_session, %s. (Normally caused by server)",
			 smtp_strerror(smtp_errno(), err, sizeof(err)));
		return EMAIL_FAILED;
	}
	if (starttls_missing) {
		LG_ERROR("Failed: %s offers no STARTTLS, so nothing was sent", server);
		return EMAIL_FAILED;
	}
	if (!status) {
		LG_ERROR("Failed to smtp_message_transfer_status");
		return EMAIL_FAILED;
	}
	LG_DEBUG("code=%d [%s]", status->code, status->text ? status->text : "");
	if (status->code == 250)
		return EMAIL_SUCCESS;
	// The session ended before the message: TLS refused, connection lost.
	if (status->code == 0)
		LG_ERROR("Failed to send the mail, %s", smtp_strerror(smtp_errno(), err, sizeof(err)));
	return EMAIL_FAILED;
}
