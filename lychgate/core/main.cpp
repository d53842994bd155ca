#include <unistd.h>

#include "cfm.h"
#include "evbus.h"
#include "fw_cmdline.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/core/log.h"
#include "lychgate/core/main.h"
#include "lychgate/core/status.h"
#include "sysutil.h"

namespace {

const char usage[] =
	"usage: lychgate [--syslog]\n"
	"       lychgate --help | --version\n"
	"The captive-portal authentication daemon of the device root FW_ROOT (/ when\n"
	"unset): resets every session and serves the portal until a signal ends it.\n"
	"  --syslog   the log lines to syslog (so does the setting log.syslog = 1)\n"
	"Exit status: 255 when another instance runs or the start failed, 2 bad usage.\n";

} // namespace

int main(int argc, char **argv)
{
	int status = fw_daemon_options(argc, argv, "lychgate", usage);
	if (status >= 0)
		return status;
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
