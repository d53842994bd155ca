#include "lychgate/portal/kernel_event.h"

#include <cstdio>

#include "lychgate/core/json.h"

bool kernel_event_dropped_ip(const cJSON *event, char *ip, size_t size)
{
	const char *text = cJSON_GetString(event, "Ip", nullptr);
	if (!text || !text[0])
		return false;
	snprintf(ip, size, "%s", text);
	return true;
}
