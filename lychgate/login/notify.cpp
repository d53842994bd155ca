#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "http_client.h"
#include "lychgate/login/login.h"
#include "msg_queue.h"
#include "prod_common_debug.h"

namespace {

constexpr size_t kUrlSize = 512;
/* Login results waiting for the web server; past it the oldest are dropped. */
constexpr size_t kMaxWaiting = 1024;

/* A cut URL must not end in a partial %XX, which the server would read as text. */
void drop_partial_escape(char *url)
{
	size_t len = strlen(url);
	for (size_t back = 1; back <= 2 && back <= len; back++)
		if (url[len - back] == '%') {
			url[len - back] = '\0';
			return;
		}
}

/* The byte that the escape or plain character at `s` stands for; its length in `*len`. */
unsigned char encoded_byte(const char *s, size_t *len)
{
	if (s[0] == '%' && isxdigit(static_cast<unsigned char>(s[1])) && isxdigit(static_cast<unsigned char>(s[2]))) {
		*len = 3;
		char hex[3] = {s[1], s[2], '\0'};
		return static_cast<unsigned char>(strtoul(hex, nullptr, 16));
	}
	*len = 1;
	return static_cast<unsigned char>(s[0]);
}

/*
 * The length of the longest head of percent-encoded UTF-8 `text` within
 * `room` characters that cuts neither an escape nor a character: it ends
 * before a byte that starts a character. Stray continuation bytes count as
 * characters of their own after the longest sequence, 4 bytes.
 */
size_t encoded_head(const char *text, size_t room)
{
	size_t at = 0, head = 0, run = 0;
	while (text[at]) {
		size_t len;
		unsigned char byte = encoded_byte(text + at, &len);
		if ((byte & 0xC0) != 0x80 || ++run >= 4) {
			head = at;
			run = 0;
		}
		if (at + len > room)
			return head;
		at += len;
	}
	return at;
}

void post(const char *url)
{
	char *rsp = http_post(url);
	if (!rsp) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "rsp is null");
		return;
	}
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "prod", "rsp = `%s`", rsp);
	free(rsp);
}

/* A URL that did not fit its buffer, of `written` characters. */
void fit_url(char *url, int written)
{
	if (written >= static_cast<int>(kUrlSize))
		drop_partial_escape(url);
}

/*
 * Login results go to the web server from a thread of their own, in the
 * order decided: the bus loop never waits for the web server, and a web
 * server that is slow or silent (up to the post's time limit each) delays no
 * login, kick or housekeeping. While kMaxWaiting wait, a new result drops the
 * oldest, whose guest has given up waiting first; the poster reports how many
 * went after each post, one line. Never destroyed: its thread is never
 * joined.
 */
class result_poster {
public:
	void queue(const char *url)
	{
		std::lock_guard<std::mutex> lock(mu_);
		/* Without its thread the results wait, up to the bound, for the next result to start it. */
		if (!started_)
			start();
		if (waiting_.size() >= kMaxWaiting) {
			waiting_.pop_front();
			dropped_++;
		}
		waiting_.emplace_back(url);
		ready_.notify_one();
	}

private:
	void start()
	{
		started_ = start_thread(run, this) != 0;
		if (!started_)
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", "Cannot start the result poster: %s",
				   strerror(errno));
	}

	static void run(void *arg)
	{
		set_thread_name("%s", "notify");
		auto *self = static_cast<result_poster *>(arg);
		for (;;) {
			std::string url;
			unsigned long dropped;
			{
				std::unique_lock<std::mutex> lock(self->mu_);
				self->ready_.wait(lock, [self] { return !self->waiting_.empty(); });
				url = std::move(self->waiting_.front());
				self->waiting_.pop_front();
				dropped = std::exchange(self->dropped_, 0);
			}
			if (dropped)
				prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate",
					   "%zu login results wait for the web server: dropped the %lu oldest", kMaxWaiting,
					   dropped);
			post(url.c_str());
		}
	}

	std::mutex mu_;
	std::condition_variable ready_;
	std::deque<std::string> waiting_;
	unsigned long dropped_ = 0;	/* since the poster last reported */
	bool started_ = false;
};

result_poster &poster()
{
	static result_poster &p = *new result_poster;
	return p;
}

} // namespace

void notify_auth_result(const char *msg, int result, const char *extra, int portal_id)
{
	const char *layout = "http://127.0.0.1/goform/localMsg?msg=%s&data=%d~%.*s~%d";
	if (!msg)
		msg = "";
	if (!extra)
		extra = "";
	// The extra text gives way, so the portal id after it always arrives.
	int fixed = snprintf(nullptr, 0, layout, msg, result, 0, "", portal_id);
	size_t room = fixed < static_cast<int>(kUrlSize) ? kUrlSize - 1 - static_cast<size_t>(fixed) : 0;
	char url[kUrlSize];
	int n = snprintf(url, sizeof(url), layout, msg, result, static_cast<int>(encoded_head(extra, room)), extra,
			 portal_id);
	fit_url(url, n);
	poster().queue(url);
}

void notify_send_result(const char *msg, int is_test, const char *address, int result, const char *tag)
{
	char url[kUrlSize];
	int n = snprintf(url, sizeof(url), "http://127.0.0.1/goform/localMsg?msg=%s&data=%d~%s~%d~%s", msg ? msg : "",
			 is_test, address ? address : "", result, tag ? tag : "");
	fit_url(url, n);
	post(url);
}
