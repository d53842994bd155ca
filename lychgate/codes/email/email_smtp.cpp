// One mail through libESMTP: session, authentication, message, and its result.
// libesmtp.h declares the TLS calls only after OpenSSL's header, and needs size_t.
#include <openssl/ssl.h>

#include <cstddef>

#include <auth-client.h>
#include <libesmtp.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "cfm.h"
#include "cfm_keys.h"
#include "lychgate/codes/email/email.h"
#include "lychgate/codes/email/email_job.h"
#include "lychgate/codes/email/email_reply.h"
#include "lychgate/codes/email/email_tls.h"
#include "lychgate/codes/random_code.h"
#include "lychgate/core/log.h"
#include "sysutil.h"

namespace {

constexpr size_t kBodySize = 512;

/* What one send owns besides the libESMTP session. */
struct mail_send {
	PORTAL_MAIL_CFG_STRU *info;
	int timeout_s;
	ssl_ctx_ptr starttls_ctx;
	std::unique_ptr<mail_relay> relay;
	bool starttls_missing = false;
};

/* Limits every stage, so a server that stays silent frees the worker. */
int mail_timeout(void)
{
	int seconds = prod_cfm_get_int_val("email.timeout");
	return seconds > 0 && seconds <= 600 ? seconds : cfm_key_default_int("email.timeout");
}

void set_timeouts(smtp_session_t session, int seconds)
{
	static const int stages[] = {Timeout_GREETING, Timeout_ENVELOPE, Timeout_DATA, Timeout_TRANSFER, Timeout_DATA2};
	for (int stage : stages)
		smtp_set_timeout(session, stage | Timeout_OVERRIDE_RFC2822_MINIMUM, seconds * 1000L);
}

void on_event(smtp_session_t, int event_no, void *arg, ...)
{
	mail_send *send = static_cast<mail_send *>(arg);
	va_list ap;
	va_start(ap, arg);
	switch (event_no) {
	case SMTP_EV_EXTNA_STARTTLS:
		send->starttls_missing = true;
		break;
	case SMTP_EV_WRONG_PEER_CERTIFICATE: {
		// libESMTP compares the server name with the certificate's DNS names
		// only; the handshake already checked name or address (mail_tls_ctx).
		int *ok = va_arg(ap, int *);
		*ok = 1;
		break;
	}
	default:
		break;
	}
	va_end(ap);
}

smtp_session_t create_mail_session(mail_send *send)
{
	PORTAL_MAIL_CFG_STRU *mail_info = send->info;
	smtp_session_t session = smtp_create_session();
	if (!session) {
		LG_ERROR("Failed to smtp_create_session");
		return nullptr;
	}
	set_timeouts(session, send->timeout_s);
	smtp_set_eventcb(session, on_event, send);

	// One connection to the server per job, made by the relay within the time limit.
	send->relay = mail_relay::open(mail_info->smtp_server, mail_info->smtp_port, send->timeout_s,
				       mail_info->ssl_enable != 0);
	if (!send->relay) {
		if (mail_info->ssl_enable)
			LG_ERROR("Failed to smtp_starttls_enable");
		smtp_destroy_session(session);
		return nullptr;
	}
	char server[128];
	snprintf(server, sizeof(server), "127.0.0.1:%d", send->relay->local_port());
	int ok = smtp_set_server(session, server);
	if (ok && mail_info->ssl_enable) {
		// TLS from the first byte: the session talks to the relay in plain text.
		ok = smtp_starttls_enable(session, Starttls_DISABLED);
	} else if (ok) {
		// STARTTLS before AUTH, or no send: the password never crosses in clear.
		send->starttls_ctx = mail_tls_ctx(mail_info->smtp_server);
		// libESMTP 1.1 at times stalls in a TLS 1.3 STARTTLS handshake
		// until its timeout; TLS 1.2 is reliable.
		if (send->starttls_ctx)
			SSL_CTX_set_max_proto_version(send->starttls_ctx.get(), TLS1_2_VERSION);
		if (!send->starttls_ctx || !smtp_starttls_set_ctx(session, send->starttls_ctx.get()) ||
		    !smtp_starttls_enable(session, Starttls_REQUIRED)) {
			LG_ERROR("Failed to smtp_starttls_enable");
			smtp_destroy_session(session);
			return nullptr;
		}
	}
	if (!ok) {
		LG_ERROR("Failed to smtp_set_server");
		smtp_destroy_session(session);
		return nullptr;
	}
	return session;
}

int authinteract(auth_client_request_t request, char **result, int fields, void *arg)
{
	PORTAL_MAIL_CFG_STRU *mail_info = static_cast<PORTAL_MAIL_CFG_STRU *>(arg);
	if (!mail_info) {
		EMAIL_TRACE("Invalid mail info");
		return 0;
	}
	for (int i = 0; i < fields; i++)
		result[i] = (request[i].flags & AUTH_PASS) ? mail_info->user_password : mail_info->user_name;
	return 1;
}

auth_context_t create_mail_authctx(smtp_session_t session, PORTAL_MAIL_CFG_STRU *mail_info)
{
	auth_context_t ctx = auth_create_context();
	if (!ctx) {
		LG_ERROR("Failed to auth_create_context");
		return nullptr;
	}
	auth_set_mechanism_flags(ctx, AUTH_PLUGIN_PLAIN, 0);
	auth_set_interact_cb(ctx, authinteract, mail_info);
	if (!smtp_auth_set_context(session, ctx)) {
		LG_ERROR("Failed to smtp_auth_set_context");
		auth_destroy_context(ctx);
		return nullptr;
	}
	return ctx;
}

int generate_guid(char *guid)
{
	if (!random_text(guid, 36, "1234567890ABCDEF"))
		return 0;
	for (int dash : {8, 13, 18, 23})
		guid[dash] = '-';
	return 1;
}

bool set_subject(smtp_message_t message, const PORTAL_MAIL_CFG_STRU *mail_info)
{
	char subject[256];
	static const char prefix[] = "=?utf-8?b?";
	static const char suffix[] = "?=";
	size_t room = sizeof(subject) - (sizeof(prefix) - 1) - (sizeof(suffix) - 1);
	memcpy(subject, prefix, sizeof(prefix));
	b64_encode(mail_info->subject, strlen(mail_info->subject), subject + sizeof(prefix) - 1, room);
	strcat(subject, suffix);
	if (!smtp_set_header(message, "Subject", subject)) {
		LG_ERROR("Failed to smtp_set_header");
		return false;
	}
	if (!smtp_set_header_option(message, "Subject", Hdr_OVERRIDE, 1)) {
		LG_ERROR("Failed to smtp_set_header_option");
		return false;
	}
	return true;
}

/* The message text: the date and MIME headers, then the Base64 of the content. */
bool build_body(const PORTAL_MAIL_CFG_STRU *mail_info, long offset, char *ctbuf, size_t ctbuf_sz)
{
	char date[64];
	mail_date_text(static_cast<time_t>(get_device_time()), offset, date, sizeof(date));
	int n = snprintf(ctbuf, ctbuf_sz,
			 "Date: %s\r\n"
			 "Content-Type: text/plain; charset=\"utf-8\"\r\n"
			 "MIME-Version: 1.0\r\n"
			 "Content-Transfer-Encoding: base64\r\n\r\n",
			 date);
	if (n < 0 || static_cast<size_t>(n) >= ctbuf_sz)
		return false;
	size_t used = static_cast<size_t>(n);
	int b64 = b64_encode(mail_info->content, strlen(mail_info->content), ctbuf + used, ctbuf_sz - used);
	if (b64 < 0)
		return false;
	used = strlen(ctbuf);
	snprintf(ctbuf + used, ctbuf_sz - used, "\r\n");
	return true;
}

smtp_message_t create_mail_message(smtp_session_t session, PORTAL_MAIL_CFG_STRU *mail_info, const char *emailaddr,
				   char *ctbuf, size_t ctbuf_sz)
{
	smtp_message_t message = smtp_add_message(session);
	long offset = prod_cfm_get_int_val("sys.timezone.offset");
	char zone[32];
	mail_zone_text(offset, zone, sizeof(zone));
	LG_DEBUG("Date in zone %s", zone);
	if (!message) {
		LG_ERROR("Failed to smtp_add_message");
		return nullptr;
	}
	if (!set_subject(message, mail_info))
		return nullptr;
	if (!smtp_set_header(message, "To", emailaddr, emailaddr)) {
		LG_ERROR("Failed to smtp_set_header");
		return nullptr;
	}
	smtp_set_header(message, "X-Mailer", "ZuziDedezo 1, 0, 0");
	smtp_set_header(message, "X-Priority", "3");
	smtp_set_header(message, "X-Has-Attach", "no");

	char guid[37];
	if (!generate_guid(guid) || !smtp_set_header(message, "X-GUID", guid)) {
		LG_ERROR("Failed to smtp_set_header");
		return nullptr;
	}
	if (!smtp_set_header(message, "From", mail_info->user_name, mail_info->user_name)) {
		LG_ERROR("Failed to smtp_set_header");
		return nullptr;
	}
	if (!smtp_set_reverse_path(message, mail_info->user_name)) {
		LG_ERROR("Failed to smtp_set_reverse_path");
		return nullptr;
	}
	if (!smtp_add_recipient(message, emailaddr)) {
		LG_ERROR("Failed to smtp_add_recipient");
		return nullptr;
	}
	if (!build_body(mail_info, offset, ctbuf, ctbuf_sz) || !smtp_set_message_str(message, ctbuf)) {
		LG_ERROR("Failed to smtp_set_message_str");
		return nullptr;
	}
	return message;
}

} // namespace

int send_mail(PORTAL_MAIL_CFG_STRU *mail_info, const char *emailaddr)
{
	int result = EMAIL_FAILED;
	mail_send send{mail_info, mail_timeout(), nullptr, nullptr};
	char ctbuf[kBodySize] = "";
	auth_context_t authctx = nullptr;
	smtp_message_t message = nullptr;

	smtp_session_t session = create_mail_session(&send);
	if (session)
		message = create_mail_message(session, mail_info, emailaddr, ctbuf, sizeof(ctbuf));
	if (message)
		authctx = create_mail_authctx(session, mail_info);
	if (authctx && send.relay->start()) {
		int ran = smtp_start_session(session);
		result = mail_reply_result(mail_info->smtp_server, ran, send.starttls_missing,
					   ran ? smtp_message_transfer_status(message) : nullptr);
	}
	if (session)
		smtp_destroy_session(session);
	if (authctx)
		auth_destroy_context(authctx);
	return result;
}
