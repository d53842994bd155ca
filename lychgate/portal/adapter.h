/*
 * Kernel portal adapter: the control messages that configure the kernel
 * portal module, and the listener thread that turns its events into
 * "portal.user.kick.ip". Control operations run on the bus loop thread; a
 * failure is logged and nothing is reported to the caller. Argument strings
 * stay the caller's.
 */
#ifndef LYCHGATE_ADAPTER_H
#define LYCHGATE_ADAPTER_H

/* Replace the module's MAC or IP white list: one clear, then one add per entry. */
void kernel_upd_white_mac(const char *const *macs, int num);
void kernel_upd_white_ip(const char *const *ips, int num);

/*
 * Authorises the pair `ip`/`mac` (NULL: whatever MAC the address has): 0
 * when the module holds it, 1 when it refused (a pair its neighbour entry
 * contradicts, say), -1 when it did not answer. The caller undoes what it
 * stored for a pair the module does not hold.
 */
int kernel_add_portal_user(const char *ip, const char *mac, int expire_time);
void kernel_add_portal_user_temp(const char *ip);
/* What the module does not take, removal or clear, is owed and retried (module_sync.h). */
void kernel_del_portal_user(const char *ip);
void kernel_clr_portal_users(void);
void kernel_enable_portal(int enable);
void kernel_set_portal_global_cfg(int online_time, int aging_time);

/* Listener thread body ("kmsg"), started with start_thread; never returns. */
void kernel_wait_portal_msg(void *arg);
/* (Re)opens the listener's receive side; the listener's own thread only. */
void kernel_init_portal_sock(void);
/* Non-zero asks the listener to reopen its receive side at its next failed receive. */
void kernel_set_portal_reset_flag(int flag);
int get_reset_flag(void);
/* Non-zero while the daemon reloads the module: the listener's loss of it is no news then. */
void kernel_note_module_reload(int busy);

#endif
