#include "lychgate/lychgate.h"
#include "lychgate/main.h"
#include "sysutil.h"

// Uptime at which the housekeeping last ran.
static int last_check;

void timer_handler(const char *, void *, unsigned int)
{
	// Whole seconds against a 60-second timer: a pass that ends in a later
	// second than it began makes the next tick see 59 and skip.
	if (get_sys_uptime() - last_check <= 59)
		return;
	upd_used_time();
	kick_expired_accts();
	last_check = static_cast<int>(get_sys_uptime());
}
