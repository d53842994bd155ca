#include "lychgate/module_sync.h"

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "lychgate/adapter.h"
#include "lychgate/log.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal.h"

namespace {

/*
 * Past this many owed removals a clear is owed instead, which settles them
 * all: kicks while the module is down cannot grow the set without end.
 */
constexpr size_t kMaxOwedDeletes = 16384;

std::set<std::string> owed_deletes;
bool owed_clear;
std::atomic<bool> owed_resync{false};

// Removals still owed, oldest first; false when the module did not take one.
bool pay_deletes()
{
	std::vector<std::string> ips(owed_deletes.begin(), owed_deletes.end());
	for (const std::string &ip : ips) {
		// a session of that address now: putting the rows again settles it
		if (user_is_online(ip.c_str())) {
			owed_deletes.erase(ip);
			continue;
		}
		kernel_del_portal_user(ip.c_str());
		if (owed_deletes.count(ip))
			return false;
	}
	return true;
}

} // namespace

void module_owe_delete(const char *ip)
{
	if (owed_clear)
		return;
	if (owed_deletes.size() >= kMaxOwedDeletes) {
		LG_ERROR("%zu removals owed to the module: a clear is owed instead", owed_deletes.size());
		module_owe_clear();
		return;
	}
	owed_deletes.insert(ip);
}

void module_owe_clear(void)
{
	owed_clear = true;
	owed_deletes.clear();
	owed_resync = true;
}

void module_owe_resync(void)
{
	owed_resync = true;
}

void module_took_add(const char *ip)
{
	owed_deletes.erase(ip);
}

void module_took_delete(const char *ip)
{
	owed_deletes.erase(ip);
}

void module_took_clear(void)
{
	owed_deletes.clear();
	owed_clear = false;
}

bool module_guards(void)
{
	return g_portal_inited != 0;
}

void module_sync_tick(const char *, void *, unsigned int)
{
	// The portal off, the module is not loaded: its next load starts from a clear.
	if (!module_guards() || (!owed_clear && owed_deletes.empty() && !owed_resync))
		return;
	if (owed_clear) {
		kernel_clr_portal_users();
		if (owed_clear)
			return;
	}
	if (!pay_deletes() || !owed_resync.exchange(false))
		return;
	LG_DEBUG("Module answers again: putting the sessions to it");
	if (reauthorise_online_users() != 0)
		owed_resync = true;
}
