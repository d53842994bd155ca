#include "platform/https/curl_lib.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "prod_common_debug.h"

namespace https {

template <typename Fn>
static bool resolve(void *lib, const char *name, Fn &fn)
{
	fn = reinterpret_cast<Fn>(dlsym(lib, name));
	return fn != nullptr;
}

/*
 * libcurl and the TLS and protocol libraries it pulls in take some 6 MiB of
 * resident memory in every process that maps them, and most of a daemon's
 * life passes without a request: the library is mapped at the first use.
 */
const Curl *load_curl()
{
	static std::once_flag once;
	static Curl api;
	static bool ready = false;
	std::call_once(once, [] {
		void *lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
		if (!lib) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "cannot load libcurl: %s", dlerror());
			return;
		}
		if (!resolve(lib, "curl_global_init", api.global_init) || !resolve(lib, "curl_easy_init", api.easy_init) ||
		    !resolve(lib, "curl_easy_reset", api.easy_reset) ||
		    !resolve(lib, "curl_easy_setopt", api.easy_setopt) ||
		    !resolve(lib, "curl_easy_perform", api.easy_perform) ||
		    !resolve(lib, "curl_easy_cleanup", api.easy_cleanup) ||
		    !resolve(lib, "curl_easy_strerror", api.easy_strerror)) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "libcurl lacks %s", dlerror());
			return;
		}
		CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
		if (rc != CURLE_OK) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "curl_global_init: %s",
				   api.easy_strerror(rc));
			return;
		}
		ready = true;
	});
	return ready ? &api : nullptr;
}

CURL *thread_handle()
{
	const Curl *api = load_curl();
	if (!api)
		return nullptr;
	thread_local std::unique_ptr<CURL, void (*)(CURL *)> handle(nullptr, api->easy_cleanup);
	if (!handle) {
		handle.reset(api->easy_init());
		if (!handle)
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "curl_easy_init failed");
	}
	return handle.get();
}

} // namespace https
