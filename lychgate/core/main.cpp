#include <unistd.h>

#include "cfm.h"
#include "evbus.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/core/log.h"
#include "lychgate/core/main.h"
#include "lychgate/core/status.h"
#include "sysutil.h"

int main(void)
{
	if (!ipc_lock_nowait("lychgate"))
		return -1;
	if (!initialize()) {
		sleep(1);
		return -1;
	}
	if (prod_cfm_get_int_val("is.portal.init") == 1) {
		init_portal_board();
		init_portal_auth();
	}
	evbus_set_interval(60.0, timer_handler, nullptr);
	status_start();
	evbus_set_interval(1.0, status_tick, nullptr);
	subscribe_session_topics();

	LG_DEBUG("started, running the bus loop");
	// The loop returns at once when no bus transport could be made: a daemon
	// that hears no topic must not look like one that ended well.
	if (evbus_run() != 0) {
		LG_ERROR("no message bus, exiting");
		return -1;
	}
	return 0;
}
