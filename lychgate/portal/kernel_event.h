/*
 * What the daemon reads of a kernel event (km_portal_user_rcv_msg()): the
 * client the module dropped, to publish as "portal.user.kick.ip". No socket
 * or store touched.
 */
#ifndef LYCHGATE_KERNEL_EVENT_H
#define LYCHGATE_KERNEL_EVENT_H

#include <cjson/cJSON.h>

#include <stddef.h>

/*
 * True when `event` names a dropped client: its "Ip" text then goes to `ip`
 * of `size` (at least 1) bytes, cut to fit.
 */
bool kernel_event_dropped_ip(const cJSON *event, char *ip, size_t size);

#endif
