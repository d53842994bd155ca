/*
 * Serves the factory store through the shared cfm helpers, turning their 0 for success into 1 when
 * setting or committing.
 */
#include "apmib.h"

#include "platform/cfm/cfm_store.h"

int ApmibGetValueN(const char *key, char *buf, size_t size)
{
	return cfm::copy_value(cfm::factory(), key, buf, size);
}

int ApmibSetValue(const char *key, const char *value)
{
	return cfm::set_value(cfm::factory(), key, value) == 0;
}

int ApmibCommitCfm(void)
{
	return cfm::commit_store(cfm::factory()) == 0;
}
