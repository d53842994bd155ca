#include "sysutil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/https/curl_lib.h"

/*
 * libcurl's escaping leaves '~' as it is (RFC 3986 calls it unreserved),
 * but the firmware's notification fields are separated by '~': it is
 * escaped too, so an encoded value always stays one field.
 */
char *url_encode(const char *text)
{
	if (!text)
		return nullptr;
	const https::Curl *api = https::load_curl();
	CURL *curl = https::thread_handle();
	if (!api || !curl)
		return nullptr;
	size_t len = strlen(text);
	if (len > static_cast<size_t>(INT32_MAX / 3))
		return nullptr;
	std::unique_ptr<char, void (*)(void *)> escaped(api->easy_escape(curl, text, static_cast<int>(len)),
							 api->free);
	if (!escaped)
		return nullptr;
	try {
		std::string out;
		for (const char *p = escaped.get(); *p; p++)
			out += *p == '~' ? std::string("%7E") : std::string(1, *p);
		return strdup(out.c_str());
	} catch (...) {
		return nullptr;
	}
}
