/*
 * libcurl as the HTTPS library uses it: mapped at the first use (see
 * curl_lib.cpp) and one easy handle per thread, so a thread's requests to
 * one server keep their connection.
 */
#ifndef PLATFORM_HTTPS_CURL_LIB_H
#define PLATFORM_HTTPS_CURL_LIB_H

#include <curl/curl.h>

namespace https {

struct Curl {
	CURLcode (*global_init)(long flags);
	CURL *(*easy_init)();
	void (*easy_reset)(CURL *c);
	CURLcode (*easy_setopt)(CURL *c, CURLoption opt, ...);
	CURLcode (*easy_perform)(CURL *c);
	void (*easy_cleanup)(CURL *c);
	const char *(*easy_strerror)(CURLcode rc);
};

/* The loaded library, or nullptr (logged once) when it cannot be used. */
const Curl *load_curl();

/*
 * This thread's handle, made at its first call and cleaned up when the
 * thread ends; nullptr when libcurl is missing or the handle cannot be made.
 * Its options are those of the last request: reset it before setting new ones.
 */
CURL *thread_handle();

} // namespace https

#endif
