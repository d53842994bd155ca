#include "lychgate/core/json.h"

#include <cstdio>
#include <ctime>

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

	/* both pieces under one lock, so no other thread's line lands between them */
	flockfile(stdout);
	ptrace_time();
	printf("\033[1;%d;%dm%04d %-20.20s: [%s] >>>> [%s] %s <<<<\033[0m\n", B_BLACK, F_MAGENTA, line, func,
	       get_self_pname(), "json", text ? text : "[PTRACE_JSON: out of memory]");
	fflush(stdout);
	funlockfile(stdout);
	cJSON_free(text);
}
