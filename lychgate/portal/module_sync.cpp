#include "lychgate/login/login.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "lychgate/core/log.h"
#include "sysutil.h"

namespace {

/*
 * Past this many owed removals a clear is owed instead, which settles them
 * all: kicks while the module is down cannot grow the set without end.
 */
constexpr size_t kMaxOwedDeletes = 16384;
/*
 * Seconds between tries while the module does not answer, doubling up to
 * the last: each unanswered request holds the bus loop for its time limit.
 */
constexpr long kFirstRetrySeconds = 1;
constexpr long kLastRetrySeconds = 32;

std::set<std::string> owed_deletes;
bool owed_clear;
std::atomic<bool> owed_resync{false};
std::atomic<bool> came_back{false};
long next_try, retry_delay = kFirstRetrySeconds;

// Removals still owed, in address order; false when the module did not take one.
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

// The clear, the removals, then the rows; true when nothing is owed any more.
bool pay()
{
	if (owed_clear) {
		kernel_clr_portal_users();
		if (owed_clear)
			return false;
	}
	if (!pay_deletes())
		return false;
	if (!owed_resync.exchange(false))
		return true;
	LG_DEBUG("Module answers again: putting the sessions to it");
	if (reauthorise_online_users() == 0)
		return true;
	owed_resync = true;
	return false;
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

void module_came_back(void)
{
	owed_resync = true;
	came_back = true;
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
	long now = get_sys_uptime();
	if (!came_back.exchange(false) && now < next_try)
		return;
	if (pay()) {
		retry_delay = kFirstRetrySeconds;
		next_try = 0;
		return;
	}
	next_try = now + retry_delay;
	retry_delay = std::min(retry_delay * 2, kLastRetrySeconds);
}
