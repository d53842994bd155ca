/*
 * Each module's debug level, asked on nearly every log call: kept once read,
 * and read again only after the settings store's generation moved, so a
 * check between changes makes no system call while a commit of any process
 * still shows at the next line.
 */
#include "prod_common_debug.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "cfm.h"
#include "platform/cfm/cfm_store.h"

namespace prodlog {

namespace {

int read_level(const char *module)
{
	std::string key = std::string("debug.") + module;
	return prod_cfm_get_int_val(key.c_str());
}

/*
 * One a thread, so a check takes no lock of its own; plain storage, so it
 * needs no destructor and serves a thread to its last line. A handful of
 * modules: a list beats a map. A name too long for an entry is read each
 * time.
 */
struct LevelCache {
	struct Entry {
		char module[24];
		int level;
	};

	int level(const char *module)
	{
		/* taken before the read: a change in between shows at the next call */
		uint64_t now = cfm::settings().generation();
		if (!valid || now != generation) {
			used = 0;
			generation = now;
			valid = true;
		}
		for (size_t i = 0; i < used; i++)
			if (strcmp(entries[i].module, module) == 0)
				return entries[i].level;
		int level = read_level(module);
		size_t len = strlen(module);
		if (used < sizeof(entries) / sizeof(entries[0]) && len < sizeof(entries[0].module)) {
			memcpy(entries[used].module, module, len + 1);
			entries[used++].level = level;
		}
		return level;
	}

	bool valid;
	uint64_t generation;
	size_t used;
	Entry entries[16];
};

thread_local LevelCache cache;

} // namespace

} // namespace prodlog

int get_dbg_level(const char *module)
{
	if (!module)
		return 0;
	try {
		return prodlog::cache.level(module);
	} catch (...) {
		return 0;	/* out of memory: as an unset level */
	}
}
