/*
 * Puts a job's text, up to its first NUL, on the e-mail send queue; an empty job is dropped.
 */
#include <cstring>

#include "lychgate/log.h"
#include "lychgate/lychgate.h"
#include "msg_queue.h"

void async_send_email(const char *type, void *data, unsigned int len)
{
	(void)type;
	if (!data || !len)
		return;
	const char *job = static_cast<const char *>(data);
	if (!mq_put(MQ_PORTAL_SEND_EMAIL, job, static_cast<unsigned int>(strnlen(job, len)) + 1, 1))
		LG_ERROR("Failed to queue the email job");
}
