#include "lychgate/core/json.h"

#include <syslog.h>

#include <cstdio>
#include <string>

#include "lychgate/core/trace.h"
#include "prod_common_debug.h"
#include "sysutil.h"

cJSON *cJSON_AddStringToArray(cJSON *array, const char *string)
{
	cJSON *item = cJSON_CreateString(string);
	if (item && !cJSON_AddItemToArray(array, item)) {
		cJSON_Delete(item);
		return nullptr;
	}
	return item;
}

const char *cJSON_GetString(const cJSON *object, const char *name, const char *def)
{
	const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
	return cJSON_IsString(item) && item->valuestring ? item->valuestring : def;
}

void ptrace_json(const char *func, int line, const cJSON *json)
{
	if (get_dbg_level("json") <= 2)
		return;
	char *text = cJSON_Print(json);
	char head[128];
	snprintf(head, sizeof(head), "%04d %-20.20s: [%s] >>>> [%s] ", line, func, get_self_pname(), "json");
	try {
		std::string trace = head + std::string(text ? text : "[PTRACE_JSON: out of memory]") + " <<<<";
		char stamp[32];
		ptrace_stamp(stamp, sizeof(stamp));
		prod_trace_line(LOG_DEBUG, F_MAGENTA, stamp, trace.c_str());
	} catch (...) {
		/* out of memory: the trace is lost */
	}
	cJSON_free(text);
}
