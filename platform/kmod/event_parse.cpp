/*
 * Parses one packet into a temporary tree, then moves its members one by one, without copying
 * them, into the caller's object.
 */
#include "platform/kmod/event_parse.h"

#include <cerrno>
#include <memory>
#include <string>

namespace kmod {

int parse_event(const char *text, size_t len, cJSON *msg)
{
	if (!cJSON_IsObject(msg)) {
		errno = EINVAL;
		return -1;
	}
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> event(cJSON_ParseWithLength(text, len), cJSON_Delete);
	if (!cJSON_IsObject(event.get())) {
		errno = EBADMSG;
		return -1;
	}
	while (cJSON *item = event->child) {
		cJSON_DetachItemViaPointer(event.get(), item);
		std::string name = item->string ? item->string : "";
		// The add frees the item's old key, hence the copied name. Members moved before a failure
		// stay in msg.
		if (!cJSON_AddItemToObject(msg, name.c_str(), item)) {
			cJSON_Delete(item);
			errno = ENOMEM;
			return -1;
		}
	}
	return 0;
}

} // namespace kmod
