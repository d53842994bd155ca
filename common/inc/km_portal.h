/*
 * Kernel portal channel: control messages to the kernel portal module and
 * the receive side of its events. Every message is a cJSON object that stays
 * the caller's; the channel only reads it.
 *
 * Control operations return 0 when the module took the request and non-zero
 * when it refused it or could not be reached; a call waits at most 2 seconds
 * to hand its request over and 2 more for the answer (errno tells why a call
 * failed: ETIMEDOUT for a module that does not take or answer it, ENODEV
 * when the module is not loaded, EPERM when it refused the request).
 * They may be called from any thread.
 *
 * Receive side: km_portal_user_rcv_msg_init() opens a socket descriptor
 * (0 or more; -1 with errno when the module is not loaded), on which the
 * caller may set SO_RCVTIMEO. km_portal_user_rcv_msg() waits for one kernel
 * event and adds its members to `msg`, an empty object; 0 on success,
 * otherwise -1 with errno: EAGAIN when the receive timeout passed, EBADF when
 * the descriptor is no longer valid (never opened, closed, or the module was
 * unloaded since it was opened: open a new one), EBADMSG when the event was
 * not a JSON object. km_netlink_user_socket_deinit() closes the descriptor.
 */
#ifndef KM_PORTAL_H
#define KM_PORTAL_H

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

int km_portal_enable(void);
int km_portal_accesspoint_auth_enable(void);
int km_portal_disable(void);
int km_portal_accesspoint_auth_disable(void);

/* White-list message: "Type" ["Mac"|"Ip"|"Url"] and the entries array of that name. */
int km_portal_clear_white_list(cJSON *msg);
int km_portal_add_white_list(cJSON *msg);

/*
 * User message: "Ip", "Temp" and, for an ordinary add, "ExpireTime" and
 * optionally "Mac": the pair to authorise, refused when the address's
 * neighbour entry names another MAC.
 */
int km_portal_add_auth_user(cJSON *msg);
int km_portal_del_auth_user(cJSON *msg);
int km_portal_clear_auth_user(void);

/* Timing message: "ExpireTime" and "AgingTime"; each call takes its own member. */
int km_portal_set_expire_time(cJSON *msg);
int km_portal_set_aging_time(cJSON *msg);

/* Interface auth message: "InterfaceAuthInfo", an array of entries. */
int km_portal_clear_interface_auth_info(void);
int km_portal_add_interface_auth_info(cJSON *msg);

/*
 * The module's reason for refusing this thread's last control request ("" when
 * it was taken, not answered, or refused without one); valid until the next.
 */
const char *km_portal_refusal(void);

/* Non-zero while the module is loaded; asks nothing of it. */
int km_portal_loaded(void);

int km_portal_user_rcv_msg_init(void);
int km_portal_user_rcv_msg(int sock, cJSON *msg);
void km_netlink_user_socket_deinit(int sock);

#ifdef __cplusplus
}
#endif

#endif
