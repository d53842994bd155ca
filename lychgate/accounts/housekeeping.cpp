#include "lychgate/accounts/accounts.h"
#include "lychgate/core/main.h"
#include "sysutil.h"

// Uptime at which the last housekeeping pass began.
static int last_check;

int housekeeping_started(void)
{
	return last_check;
}

void timer_handler(const char *, void *, unsigned int)
{
	// Whole seconds against a 60-second timer: stamped at the start, so a pass
	// that ends in a later second than it began does not make the next tick skip.
	int now = static_cast<int>(get_sys_uptime());
	if (now - last_check <= 59)
		return;
	last_check = now;
	upd_used_time();
	kick_expired_accts();
}
