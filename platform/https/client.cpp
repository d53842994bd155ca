#include "https.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cfm.h"
#include "prod_common_debug.h"

namespace https {

constexpr long connect_timeout_s = 5;
constexpr long total_timeout_s = 15;

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

static size_t append(char *data, size_t size, size_t n, void *userp)
{
	static_cast<std::string *>(userp)->append(data, size * n);
	return size * n;
}

static long setting_seconds(const char *key, long fallback)
{
	int v = prod_cfm_get_int_val(key);
	return v > 0 ? v : fallback;
}

/* Never logs the URL: the web server's and gateways' URLs carry credentials. */
static char *post(const char *url)
{
	Easy curl(curl_easy_init(), curl_easy_cleanup);
	if (!curl) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "curl_easy_init failed");
		return nullptr;
	}
	std::string answer;
	char errbuf[CURL_ERROR_SIZE] = "";
	char ca_file[256];
	CURL *c = curl.get();
	curl_easy_setopt(c, CURLOPT_URL, url);
	curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(c, CURLOPT_POST, 1L);
	curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
	curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
	curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
	curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
	if (GetValue("https.ca.file", ca_file) && ca_file[0])
		curl_easy_setopt(c, CURLOPT_CAINFO, ca_file);
	curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, setting_seconds("https.timeout.connect", connect_timeout_s));
	curl_easy_setopt(c, CURLOPT_TIMEOUT, setting_seconds("https.timeout.total", total_timeout_s));
	curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
	curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer);
	curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
	curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
	curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

	CURLcode rc = curl_easy_perform(c);
	if (rc != CURLE_OK) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "post failed: %s%s%s",
			   curl_easy_strerror(rc), errbuf[0] ? ": " : "", errbuf);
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
	static std::once_flag once;
	static CURLcode rc = CURLE_FAILED_INIT;
	std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
	if (rc != CURLE_OK)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "curl_global_init: %s",
			   curl_easy_strerror(rc));
	return rc == CURLE_OK;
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
