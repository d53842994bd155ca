// The e-mail job handler and its worker pool: settings, code, message text, send, result.
#include <auth-client.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfm.h"
#include "lychgate/codes/email/email.h"
#include "lychgate/codes/email/email_job.h"
#include "lychgate/codes/random_code.h"
#include "lychgate/codes/send_limit.h"
#include "lychgate/core/log.h"
#include "lychgate/core/status.h"
#include "lychgate/core/payload.h"
#include "lychgate/core/rows.h"
#include "lychgate/login/login.h"
#include "lychgate/lychgate.h"
#include "msg_queue.h"
#include "sysutil.h"
#include "tables/portal_auth.h"

namespace {

constexpr int kMaxWorkers = 10;
constexpr unsigned kJobSize = 256;

int workers;	/* bus loop only */
/* The workers'; never destroyed, as the workers are never stopped. */
send_limiter &limiter = *new send_limiter;

/* Guest-typed text goes into the log with its control bytes shown as '?'. */
void printable_copy(const char *text, char *out, size_t size)
{
	size_t i = 0;
	for (; text[i] && i + 1 < size; i++)
		out[i] = (static_cast<unsigned char>(text[i]) < ' ' || text[i] == 0x7f) ? '?' : text[i];
	out[i] = '\0';
}

void notify_result(int is_test, const char *addr, int result, const char *tag)
{
	char *enc_addr = url_encode(addr);
	char *enc_tag = url_encode(tag);
	notify_send_result("auth.email.result", is_test, enc_addr ? enc_addr : "", result, enc_tag ? enc_tag : "");
	free(enc_addr);
	free(enc_tag);
}

template <size_t N>
void copy_col(char (&dst)[N], const db_row_t *row, int col)
{
	snprintf(dst, N, "%s", col_text(row, col));
}

void set_subject(PORTAL_MAIL_CFG_STRU *mail_info)
{
	if (lang_is_cn()) {
		if (!GetValue("portal.email.subject.cn", mail_info->subject))
			snprintf(mail_info->subject, sizeof(mail_info->subject), "%s", "\xE9\xAA\x8C\xE8\xAF\x81\xE7\xA0\x81");
	} else if (!GetValue("portal.email.subject.en", mail_info->subject)) {
		snprintf(mail_info->subject, sizeof(mail_info->subject), "%s", "Verification Code");
	}
}

void convert_mail_info_to_struct(PORTAL_MAIL_CFG_STRU *mail_info, int is_test, int id)
{
	if (is_test) {
		GetValue("test.email.user_name", mail_info->user_name);
		GetValue("test.email.user_pass", mail_info->user_password);
		GetValue("test.email.smtp_server", mail_info->smtp_server);
		GetValue("test.email.content", mail_info->content);
		mail_info->ssl_enable = prod_cfm_get_int_val("test.email.ssl_enable");
		mail_info->smtp_port = prod_cfm_get_int_val("test.email.smtp_port");
		mail_info->user_max = prod_cfm_get_int_val("test.email.max_user");
		set_subject(mail_info);
		return;
	}
	db_table_t *table = get_portal_auth_table();
	if (!table)
		return;
	row_ptr row(table->get(table, id));
	if (!row) {
		LG_ERROR("get_portal_auth_table err id %d", id);
		return;
	}
	copy_col(mail_info->user_name, row.get(), PORTAL_COL_EMAIL_ACCOUNT);
	copy_col(mail_info->user_password, row.get(), PORTAL_COL_EMAIL_PWD);
	copy_col(mail_info->smtp_server, row.get(), PORTAL_COL_EMAIL_SERVER);
	copy_col(mail_info->content, row.get(), PORTAL_COL_EMAIL_CONTENT);
	mail_info->ssl_enable = row->values[PORTAL_COL_EMAIL_SSL].i;
	mail_info->smtp_port = row->values[PORTAL_COL_EMAIL_PORT].i;
	mail_info->user_max = row->values[PORTAL_COL_EMAIL_MAX_USER].i;
	set_subject(mail_info);
}

int email_gen_rand_code(char *code)
{
	return random_digits(code, EMAIL_CODE_LEN);
}

void gen_email_content(PORTAL_MAIL_CFG_STRU *mail_info, const char *code)
{
	char *text = str_replace(mail_info->content, "$$CODE$$", code);
	if (!text) {
		EMAIL_TRACE("Failed to replace email code");
		return;
	}
	snprintf(mail_info->content, sizeof(mail_info->content), "%s\r\n", text);
	free(text);
}

/* 1 with the code drawn and put into the message text. */
int mail_content_handle(PORTAL_MAIL_CFG_STRU *mail_info, char *code)
{
	if (!email_gen_rand_code(code)) {
		LG_ERROR("Failed to draw an email code, %s", strerror(errno));
		return 0;
	}
	gen_email_content(mail_info, code);
	return 1;
}

/* True when the user name of a login request can carry `addr` whole: else its code could never be used. */
bool login_can_carry(const char *addr)
{
	char name[text_field_size(AUTH_NAME_CHARS)];
	const char *p = addr;
	return read_text_field(&p, name, sizeof(name), AUTH_NAME_CHARS, "");
}

/* EMAIL_SUCCESS when the caps let a code go to `addr` now (it is then counted). */
int check_caps(const char *addr)
{
	send_caps_t caps = send_caps_from("email.limit.address", "email.limit.device");
	// One mailbox, however its address is cased.
	std::string mailbox = addr;
	for (char &c : mailbox)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	switch (limiter.take(mailbox, get_sys_uptime(), caps)) {
	case SEND_ADDRESS_CAPPED:
		LG_ERROR("Too many codes for %s: %d an hour, nothing sent", addr, caps.per_address_hour);
		return EMAIL_ADDRESS_LIMIT;
	case SEND_DEVICE_CAPPED:
		LG_ERROR("Too many email codes: %d a minute, nothing sent to %s", caps.per_device_minute, addr);
		return EMAIL_DEVICE_LIMIT;
	default:
		return EMAIL_SUCCESS;
	}
}

/* The result of a job whose address is valid; `mail_info` (zeroed) is filled here and wiped by the caller. */
int send_code(const email_job_t &job, int is_test, PORTAL_MAIL_CFG_STRU *mail_info)
{
	if (!login_can_carry(job.addr)) {
		LG_ERROR("Email address %s is longer than a login carries (%d characters), nothing sent", job.addr,
			 AUTH_NAME_CHARS);
		return EMAIL_FAILED;
	}
	convert_mail_info_to_struct(mail_info, is_test, job.portal_id);
	// A send that cannot reach a server counts against no cap.
	if (!mail_info->smtp_server[0]) {
		LG_ERROR("No smtp server for portal %d, nothing sent", job.portal_id);
		return EMAIL_FAILED;
	}
	int capped = check_caps(job.addr);
	if (capped != EMAIL_SUCCESS)
		return capped;
	char code[EMAIL_CODE_LEN + 1] = "";
	if (!mail_content_handle(mail_info, code))
		return EMAIL_FAILED;
	int result = send_mail(mail_info, job.addr);
	if (result == EMAIL_SUCCESS) {
		email_save_code(job.addr, code, mail_info->user_max);
		status_count(STATUS_EMAILS_SENT);
	}
	return result;
}

void send_email_job(const char *text)
{
	email_job_t job;
	memset(&job, 0, sizeof(job));
	email_job_res_t parsed = parse_email_job(text, &job);
	if (parsed == EMAIL_JOB_MALFORMED) {
		char shown[kJobSize];
		printable_copy(text, shown, sizeof(shown));
		LG_ERROR("Invalid info `%s`", shown);
		return;
	}
	int is_test = job.portal_id == 0;
	int result = EMAIL_FAILED;
	if (parsed == EMAIL_JOB_BAD_ADDRESS) {
		LG_ERROR("Invalid email address in job, nothing sent");
	} else {
		PORTAL_MAIL_CFG_STRU mail_info;
		memset(&mail_info, 0, sizeof(mail_info));
		result = send_code(job, is_test, &mail_info);
		memset(&mail_info, 0, sizeof(mail_info));
	}
	notify_result(is_test, job.addr, result, job.tag);
}

void thread_body(void *arg)
{
	int n = static_cast<int>(reinterpret_cast<intptr_t>(arg));
	set_thread_name("email.%d", n);
	for (;;) {
		char buffer[kJobSize + 1] = "";
		if (!mq_get(MQ_PORTAL_SEND_EMAIL, buffer, kJobSize, 1)) {
			sleep(1);
			continue;
		}
		send_email_job(buffer);
	}
}

void start_workers(void)
{
	for (int attempt = 0; attempt < kMaxWorkers && workers < kMaxWorkers; attempt++) {
		if (start_thread(thread_body, reinterpret_cast<void *>(static_cast<intptr_t>(workers))))
			workers++;
		else
			LG_ERROR("Failed(%d) to to create thread, %s.", errno, strerror(errno));
	}
}

} // namespace

void async_send_email(const char *type, void *data, unsigned int len)
{
	(void)type;
	static bool started;
	if (!started) {
		auth_client_init();
		started = true;
	}
	if (workers == 0)
		start_workers();
	if (!data || !len)
		return;
	const char *text = static_cast<const char *>(data);
	unsigned int size = static_cast<unsigned int>(strnlen(text, len));
	if (mq_put(MQ_PORTAL_SEND_EMAIL, text, size + 1, 1))
		return;
	// A full queue drops the job; the guest hears of it and may ask again.
	LG_ERROR("Failed to queue the email job, queue full");
	email_job_t job;
	memset(&job, 0, sizeof(job));
	if (parse_email_job(text, &job) != EMAIL_JOB_MALFORMED)
		notify_result(job.portal_id == 0, job.addr, EMAIL_FAILED, job.tag);
}
