/* The portal side's start: its threads, the first restart, the announcement timer, its topics. */
#include "evbus.h"
#include "lychgate/portal/portal.h"
#include "lychgate/web/redirect.h"
#include "msg_queue.h"

void portal_init(void)
{
	start_thread(kernel_wait_portal_msg, nullptr);
	start_thread(portal_run_rd_server, nullptr);
	start_thread(portal_run_rd_server1, nullptr);
	restart_service(nullptr, nullptr, 0);
	evbus_set_interval(1.5, portal_arping, nullptr);
	evbus_set_interval(1.0, module_sync_tick, nullptr);
	subscribe_portal_topics();
}
