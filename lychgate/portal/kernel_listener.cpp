/*
 * The "kmsg" thread: waits for the portal module's events and publishes each
 * dropped client as "portal.user.kick.ip". The reset flag is the only state
 * shared with the bus loop thread.
 */
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "evbus.h"
#include "km_portal.h"
#include "lychgate/core/json.h"
#include "lychgate/portal/kernel_event.h"
#include "lychgate/portal/portal.h"
#include "msg_queue.h"
#include "prod_common_debug.h"

namespace {

int kernel_sock = -1;	/* the listener thread's only */
int reset_flag;
std::mutex kernel_mutex;
/* odd while the daemon reloads the module */
std::atomic<unsigned> module_reloads{0};

/*
 * Tells a module that came back by itself, which may have lost what it
 * held or kept what went meanwhile, from one the daemon reloaded, which
 * starts from the daemon's clear.
 */
struct comeback_watch {
	bool connected = false, lost = false;
	unsigned reloads = 0;	/* module_reloads as read before the last open */

	void open()
	{
		unsigned before = module_reloads;
		kernel_init_portal_sock();
		if (kernel_sock < 0)
			return;
		if (lost)
			module_came_back();
		connected = true;
		lost = false;
		reloads = before;
	}

	void reopen()
	{
		/* a reload begun since the last open explains the loss */
		lost = lost || (connected && module_reloads == reloads && reloads % 2 == 0);
		open();
	}
};

void publish_kick(const cJSON *event)
{
	char ip[1024];
	if (kernel_event_dropped_ip(event, ip, sizeof(ip)))
		evbus_publish("portal.user.kick.ip", ip, strlen(ip) + 1);
}

} // namespace

void kernel_note_module_reload(int busy)
{
	if ((module_reloads % 2 == 1) != (busy != 0))
		module_reloads++;
}

void kernel_set_portal_reset_flag(int flag)
{
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "portal", "flag = %d", flag);
	std::lock_guard<std::mutex> lock(kernel_mutex);
	reset_flag = flag;
}

int get_reset_flag(void)
{
	std::lock_guard<std::mutex> lock(kernel_mutex);
	return reset_flag;
}

void kernel_init_portal_sock(void)
{
	if (kernel_sock >= 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "portal", "deinit kernel_sock %d", kernel_sock);
		km_netlink_user_socket_deinit(kernel_sock);
		kernel_sock = -1;
	}
	kernel_sock = km_portal_user_rcv_msg_init();
	int err = errno;
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "portal", "kernel_sock = %d", kernel_sock);
	if (kernel_sock < 0) {
		/*
		 * No module loaded (the portal is off, or the first restart has not
		 * loaded it yet) is a state, not a failure: the listener waits for it.
		 */
		prod_debug(__func__, __LINE__, err == ENOENT ? PROD_DBG_DEBUG : PROD_DBG_ERROR, "portal",
			   "Failed(%d) to km_portal_user_rcv_msg_init, %s.", err, strerror(err));
		return;
	}
	struct timeval tv = {10, 0};
	setsockopt(kernel_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

void kernel_wait_portal_msg(void *arg)
{
	(void)arg;
	set_thread_name("kmsg");
	comeback_watch watch;
	watch.open();

	cJSON *event = nullptr;
	for (;;) {
		cJSON_Delete(event);
		event = cJSON_CreateObject();
		if (!event) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "Failed to create json");
			sleep(1);
			continue;
		}
		prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "portal", "wait kernel_sock = %d", kernel_sock);
		while (km_portal_user_rcv_msg(kernel_sock, event) != 0) {
			int err = errno;
			if (err == EAGAIN)
				prod_debug(__func__, __LINE__, PROD_DBG_INFO, "portal",
					   "km_portal_user_rcv_msg timeout (EAGAIN)");
			else
				prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "portal", "km_portal_user_rcv_msg");
			if (kernel_sock < 0 || err == EBADF || get_reset_flag()) {
				kernel_set_portal_reset_flag(0);
				watch.reopen();
			}
			sleep(1);
		}
		PTRACE_JSON(event);
		publish_kick(event);
	}
}
