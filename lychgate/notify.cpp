#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "https.h"
#include "lychgate/lychgate.h"
#include "prod_common_debug.h"

namespace {

constexpr size_t kUrlSize = 512;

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

void post_to_web(char *url, int written)
{
	if (written >= static_cast<int>(kUrlSize))
		drop_partial_escape(url);
	char *rsp = https_post(url);
	if (!rsp) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "rsp is null");
		return;
	}
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "prod", "rsp = `%s`", rsp);
	free(rsp);
}

} // namespace

void notify_auth_result(const char *msg, int result, const char *extra, int portal_id)
{
	char url[kUrlSize];
	int n = snprintf(url, sizeof(url), "http://127.0.0.1/goform/localMsg?msg=%s&data=%d~%s~%d", msg ? msg : "", result,
			 extra ? extra : "", portal_id);
	post_to_web(url, n);
}

void notify_send_result(const char *msg, int is_test, const char *address, int result, const char *tag)
{
	char url[kUrlSize];
	int n = snprintf(url, sizeof(url), "http://127.0.0.1/goform/localMsg?msg=%s&data=%d~%s~%d~%s", msg ? msg : "",
			 is_test, address ? address : "", result, tag ? tag : "");
	post_to_web(url, n);
}
