/*
 * Each module's debug level, asked on nearly every log call: kept once read,
 * and read again only after the settings store's generation moved, so a
 * check between changes makes no system call while a commit of any process
 * still shows at the next line.
 */
#include "prod_common_debug.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cfm.h"
#include "platform/cfm/cfm_store.h"

namespace prodlog {

namespace {

int read_level(const char *module)
{
	std::string key = std::string("debug.") + module;
	return prod_cfm_get_int_val(key.c_str());
}

class LevelCache {
public:
	int level(const char *module)
	{
		std::lock_guard<std::mutex> guard(mu_);
		/* taken before the read: a change in between shows at the next call */
		uint64_t now = cfm::settings().generation();
		if (now != generation_) {
			levels_.clear();
			generation_ = now;
		}
		for (const auto &l : levels_)
			if (l.first == module)
				return l.second;
		int level = read_level(module);
		levels_.emplace_back(module, level);
		return level;
	}

private:
	std::mutex mu_;
	uint64_t generation_ = UINT64_MAX;
	/* a handful of modules: a list beats a map */
	std::vector<std::pair<std::string, int>> levels_;
};

/* Never destroyed: threads may still log while the process exits. */
LevelCache &cache()
{
	static LevelCache *c = new LevelCache;
	return *c;
}

} // namespace

} // namespace prodlog

int get_dbg_level(const char *module)
{
	if (!module)
		return 0;
	try {
		return prodlog::cache().level(module);
	} catch (...) {
		return 0;	/* out of memory: as an unset level */
	}
}
