#include "https.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfm.h"
#include "platform/https/curl_lib.h"
#include "prod_common_debug.h"

namespace https {

constexpr long connect_timeout_s = 5;
constexpr long total_timeout_s = 15;

/*
 * The answers posted for are acknowledgements and gateway replies; a server
 * that sends more than this is cut off rather than fill the memory.
 */
constexpr size_t max_answer = 1024 * 1024;

static size_t append(char *data, size_t size, size_t n, void *userp)
{
	auto *answer = static_cast<std::string *>(userp);
	if (answer->size() + size * n > max_answer)
		return 0;	// makes libcurl end the transfer with a write error
	answer->append(data, size * n);
	return size * n;
}

static long setting_seconds(const char *key, long fallback)
{
	int v = prod_cfm_get_int_val(key);
	return v > 0 ? v : fallback;
}

/*
 * Never logs the URL: the web server's and gateways' URLs carry credentials.
 * The thread's handle is reset, not remade, so the connection of its last
 * request is reused when this one goes to the same server with the same
 * TLS settings.
 */
static char *post(const char *url)
{
	const Curl *api = load_curl();
	CURL *c = thread_handle();
	if (!api || !c)
		return nullptr;
	api->easy_reset(c);
	std::string answer;
	char errbuf[CURL_ERROR_SIZE] = "";
	char ca_file[PATH_MAX] = "";
	if (GetValue("https.ca.file", ca_file) && strlen(ca_file) == sizeof(ca_file) - 1) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "https.ca.file is too long");
		return nullptr;
	}
	/*
	 * The library is the one found at run time, maybe older than our header:
	 * a request whose limits it does not take is not made at all.
	 */
	CURLcode rc = CURLE_OK;
	auto set = [&](CURLoption opt, auto value) {
		if (rc == CURLE_OK)
			rc = api->easy_setopt(c, opt, value);
	};
	set(CURLOPT_URL, url);
	set(CURLOPT_PROTOCOLS_STR, "http,https");
	set(CURLOPT_FOLLOWLOCATION, 0L);
	set(CURLOPT_POST, 1L);
	set(CURLOPT_POSTFIELDS, "");
	set(CURLOPT_POSTFIELDSIZE, 0L);
	set(CURLOPT_SSL_VERIFYPEER, 1L);
	set(CURLOPT_SSL_VERIFYHOST, 2L);
	if (ca_file[0])
		set(CURLOPT_CAINFO, static_cast<const char *>(ca_file));
	set(CURLOPT_CONNECTTIMEOUT, setting_seconds("https.timeout.connect", connect_timeout_s));
	set(CURLOPT_TIMEOUT, setting_seconds("https.timeout.total", total_timeout_s));
	set(CURLOPT_NOSIGNAL, 1L);
	set(CURLOPT_HEADERFUNCTION, append);
	set(CURLOPT_HEADERDATA, static_cast<void *>(&answer));
	set(CURLOPT_WRITEFUNCTION, append);
	set(CURLOPT_WRITEDATA, static_cast<void *>(&answer));
	set(CURLOPT_ERRORBUFFER, static_cast<char *>(errbuf));
	if (rc != CURLE_OK) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "cannot set up the request: %s",
			   api->easy_strerror(rc));
		return nullptr;
	}

	rc = api->easy_perform(c);
	if (rc == CURLE_WRITE_ERROR) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "post failed: answer over %zu bytes",
			   max_answer);
		return nullptr;
	}
	if (rc != CURLE_OK) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "post failed: %s%s%s",
			   api->easy_strerror(rc), errbuf[0] ? ": " : "", errbuf);
		return nullptr;
	}
	char *text = static_cast<char *>(malloc(answer.size() + 1));
	if (!text)
		return nullptr;
	memcpy(text, answer.data(), answer.size());
	text[answer.size()] = '\0';
	return text;
}

} // namespace https

int https_init(void)
{
	// The client library is loaded at the first post.
	return 1;
}

char *https_post(const char *url)
{
	if (!url)
		return nullptr;
	try {
		return https::post(url);
	} catch (...) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "post failed: out of memory");
		return nullptr;
	}
}
