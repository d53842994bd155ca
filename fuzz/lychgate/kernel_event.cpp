// A kernel event packet: the channel's parse into the listener's object, then
// what the listener reads of it.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/support/scratch_root.h"
#include "lychgate/portal/kernel_event.h"
#include "platform/kmod/event_parse.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::scratch_root();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The listener's object, as it comes to each receive: empty.
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> event(cJSON_CreateObject(), cJSON_Delete);
	if (!event)
		return 0;
	if (kmod::parse_event(reinterpret_cast<const char *>(data), size, event.get()) != 0)
		return 0;
	char ip[1024];
	if (kernel_event_dropped_ip(event.get(), ip, sizeof(ip)) && (ip[0] == '\0' || !memchr(ip, 0, sizeof(ip))))
		abort();
	return 0;
}
