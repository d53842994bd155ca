#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "https.h"
#include "lychgate/codes/send_limit.h"
#include "lychgate/codes/sms/sms.h"
#include "lychgate/core/log.h"
#include "lychgate/core/status.h"
#include "lychgate/login/login.h"
#include "msg_queue.h"
#include "sysutil.h"

namespace {

constexpr int kMaxWorkers = 4;
constexpr int kStartAttempts = 4;
constexpr unsigned kJobSize = 1024;

int workers;	/* bus loop only */
/* The workers'; never destroyed, as the workers are never stopped. */
send_limiter &limiter = *new send_limiter;

// Guest-typed text for the notification URL; "" where it cannot be encoded.
std::string encoded(const char *text)
{
	char *e = url_encode(text);
	std::string s = e ? e : "";
	free(e);
	return s;
}

void notify(const sms_job_t &job, int is_test, int result)
{
	notify_send_result("auth.sms.result", is_test, encoded(job.phone).c_str(), result, encoded(job.tag).c_str());
}

void thread_body(void *arg)
{
	int n = static_cast<int>(reinterpret_cast<intptr_t>(arg));
	set_thread_name("sms.%d", n);
	char job[kJobSize + 1];
	for (;;) {
		int got = mq_get(MQ_PORTAL_SEND_SMS, job, kJobSize, 1);
		if (got <= 0) {
			sleep(1);
			continue;
		}
		job[got] = '\0';
		LG_DEBUG("[T.%02d] sms-request = %s", n, job);
		send_sms(job);
	}
}

void start_workers()
{
	for (int attempt = 0; attempt < kStartAttempts && workers < kMaxWorkers; attempt++) {
		if (start_thread(thread_body, reinterpret_cast<void *>(static_cast<intptr_t>(workers))))
			workers++;
		else
			LG_ERROR("Failed(%d) to to create thread, %s.", errno, strerror(errno));
	}
}

// The code for `job`, sent: SMS_SUCCESS when the gateway took it and it is stored.
int send_code(const sms_job_t &job, const sms_t &sms)
{
	char code[SMS_CODE_LEN + 1] = "";
	if (!sms_gen_rand_code(code)) {
		LG_ERROR("Failed to draw a sms code for tel.%s", job.phone);
		return SMS_FAILED;
	}
	char *content = gen_sms_content(code, &sms);
	if (!content) {
		LG_ERROR("Failed to generate sms content for tel.%s", job.phone);
		return SMS_FAILED;
	}
	char *url = gen_sms_url(job.phone, content, &sms);
	free(content);
	if (!url) {
		LG_ERROR("Failed to generate sms url for tel.%s", job.phone);
		return SMS_FAILED;
	}
	char *rsp = https_post(url);
	free(url);
	if (!rsp) {
		LG_ERROR("No answer from the sms gateway for tel.%s", job.phone);
		return SMS_TIMEOUT;
	}
	int result = check_sms_rsp(rsp, &sms);
	free(rsp);
	if (result == SMS_SUCCESS && !sms_save_code(job.phone, code))
		result = SMS_FAILED;
	if (result == SMS_SUCCESS)
		status_count(STATUS_SMS_SENT);
	return result;
}

// SMS_SUCCESS when the caps let a code go to the job's number now (it is then counted).
int check_caps(const sms_job_t &job)
{
	send_caps_t caps = send_caps_from("sms.limit.number", "sms.limit.device");
	// A number counts once, with or without its "+".
	std::string number = job.phone[0] == '+' ? job.phone + 1 : job.phone;
	switch (limiter.take(number, get_sys_uptime(), caps)) {
	case SEND_ADDRESS_CAPPED:
		LG_ERROR("Too many codes for tel.%s: %d an hour, nothing sent", job.phone, caps.per_address_hour);
		return SMS_NUMBER_LIMIT;
	case SEND_DEVICE_CAPPED:
		LG_ERROR("Too many sms codes: %d a minute, nothing sent to tel.%s", caps.per_device_minute, job.phone);
		return SMS_DEVICE_LIMIT;
	default:
		return SMS_SUCCESS;
	}
}

// Runs one job; the send result. `job` and `is_test` hold what the notification reports.
int run_job(const char *text, sms_job_t *job, int *is_test)
{
	if (!text) {
		LG_ERROR("null info");
		return SMS_FAILED;
	}
	if (!parse_sms_job(text, job)) {
		LG_ERROR("Invalid info `%s`", text);
		return SMS_FAILED;
	}
	*is_test = job->id == 0;
	sms_t sms;
	if (!get_sms_info(&sms, job->id, *is_test)) {
		LG_ERROR("No sms settings for portal %d", job->id);
		return SMS_FAILED;
	}
	// The code sent before stays valid, unless wrong guesses withdrew it.
	if (!*is_test && !check_interval(job->phone)) {
		if (code_withdrawn(job->phone)) {
			LG_ERROR("Too soon: %s, whose last code was withdrawn: nothing sent", job->phone);
			return SMS_FAILED;
		}
		LG_DEBUG("Too soon: %s", job->phone);
		return SMS_SUCCESS;
	}
	int capped = check_caps(*job);
	return capped != SMS_SUCCESS ? capped : send_code(*job, sms);
}

} // namespace

void send_sms(const char *text)
{
	sms_job_t job{};
	int is_test = 0;
	int result = run_job(text, &job, &is_test);
	notify(job, is_test, result);
}

void async_send_sms(const char *, void *data, unsigned int len)
{
	if (workers < kMaxWorkers)
		start_workers();
	const char *text = data ? static_cast<const char *>(data) : "";
	unsigned int n = static_cast<unsigned int>(strnlen(text, len));
	if (mq_put(MQ_PORTAL_SEND_SMS, text, n + 1, 1))
		return;
	// The loop never waits for a worker: a job that finds the queue full is answered now.
	sms_job_t job;
	int valid = parse_sms_job(text, &job);
	LG_ERROR("SMS job queue full: job for tel.%s dropped", job.phone);
	notify(job, valid && job.id == 0, SMS_FAILED);
}
