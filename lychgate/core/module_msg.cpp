#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "evbus.h"
#include "lychgate/lychgate.h"
#include "netctrl/netctrl_extern.h"
#include "sysutil.h"

void send_module_msg(unsigned int module_id, const char *fmt, ...)
{
	char topic[128], payload[1024];

	snprintf(topic, sizeof(topic), "api.%s", api_module_id2name(module_id));
	str_to_lower(topic);

	va_list ap;
	va_start(ap, fmt);
	vsnprintf(payload, sizeof(payload), fmt, ap);
	va_end(ap);
	evbus_publish(topic, payload, strlen(payload) + 1);
}
