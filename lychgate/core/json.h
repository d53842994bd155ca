/* cJSON helpers and the JSON trace of the messages exchanged with the portal module. */
#ifndef LYCHGATE_JSON_H
#define LYCHGATE_JSON_H

#include <cjson/cJSON.h>

#include <memory>

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

/* Appends a string item to `array`; the new item, or NULL when it could not be made. */
cJSON *cJSON_AddStringToArray(cJSON *array, const char *string);
/* The text of the string member `name` of `object`, or `def` when there is none. */
const char *cJSON_GetString(const cJSON *object, const char *name, const char *def);

/* Prints `json` to standard output when the debug level of "json" is above 2. */
void ptrace_json(const char *func, int line, const cJSON *json);
#define PTRACE_JSON(json) ptrace_json(__func__, __LINE__, (json))

#endif
