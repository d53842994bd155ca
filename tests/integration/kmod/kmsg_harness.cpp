// Runs the daemon's kernel event listener with the bus loop, as portal_init
// would, and shows what reaches the bus. Test topics drive the reset flag:
// "test.kmsg.reset" sets it to the payload's number, "test.kmsg.flag" prints it.
#include <cstdio>
#include <cstdlib>

#include "evbus.h"
#include "lychgate/portal/portal.h"
#include "msg_queue.h"

static void heard(const char *topic, void *data, unsigned int len)
{
	printf("heard %s len=%u [%s]\n", topic, len, static_cast<char *>(data));
	fflush(stdout);
}

static void set_flag(const char *, void *data, unsigned int)
{
	kernel_set_portal_reset_flag(atoi(static_cast<char *>(data)));
}

static void show_flag(const char *, void *, unsigned int)
{
	printf("reset flag is %d\n", get_reset_flag());
	fflush(stdout);
}

int main()
{
	evbus_subscribe("portal.user.kick.ip", heard);
	evbus_subscribe("test.kmsg.reset", set_flag);
	evbus_subscribe("test.kmsg.flag", show_flag);
	if (!start_thread(kernel_wait_portal_msg, nullptr))
		return 1;
	return evbus_run();
}
