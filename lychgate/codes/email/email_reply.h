/*
 * What the SMTP server's replies, as libESMTP hands them over at the end of
 * a session, mean for the mail; no socket touched. libESMTP itself reads
 * the reply lines.
 */
#ifndef LYCHGATE_EMAIL_REPLY_H
#define LYCHGATE_EMAIL_REPLY_H

#include <openssl/ssl.h>

#include <cstddef>

#include <libesmtp.h>

/*
 * EMAIL_SUCCESS only when the session ran (`session_ran`, smtp_start_session()'s
 * result), the server offered STARTTLS (`starttls_missing` false: else nothing
 * was sent) and `status`, the message's transfer status, is the server's 250;
 * otherwise EMAIL_FAILED, logged with the reason (`server` names the server).
 */
int mail_reply_result(const char *server, int session_ran, bool starttls_missing, const smtp_status_t *status);

#endif
