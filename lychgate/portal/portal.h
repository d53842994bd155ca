/* The portal side: its configuration, start-up and upkeep, and the kernel portal module it drives. */
#ifndef LYCHGATE_PORTAL_H
#define LYCHGATE_PORTAL_H

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>

#include "https.h"

/* The interface alias that carries the portal address "lan.portal_ip". */
#define PORTAL_ALIAS_IFNAME "br0:pt"

/* Portal configuration */
void portal_interface_prepare(void);
/* Portal host name `n` (0: "portal.host.name1", else "portal.host.name2"), or its default, cut to `size`. */
void get_portal_host_name(int n, char *name, size_t size);
/*
 * Makes the portal host names, as the settings name them now, the DNS names
 * that lead to `ip`, and takes out those given before that are no longer
 * among them; with `ip` NULL (the portal off) takes out every one.
 */
void portal_dns_names_set(const char *ip);
/*
 * Makes the 443 certificate for the portal host names and `ip`, the
 * names and the address guests reach the portal by, when it is not for
 * them yet; a name that is no DNS name is logged and left out.
 */
void portal_certificate_names_set(const char *ip);
void reset_global_cfg(const char *type, void *data, unsigned int len);
void reset_url_white_list(void);
void reset_redirect_cfg(const char *type, void *data, unsigned int len);
void add_redirect_cfg_to_json(cJSON *rd_info_array, const char *ifname, const char *rd_url);
/* The address guests are sent to when "lan.portal_ip" is no address. */
#define PORTAL_DEFAULT_IP "192.168.244.244"
/*
 * The "Ip" of an interface entry: "lan.portal_ip" when it is a dotted
 * address, "" when it is unset, otherwise PORTAL_DEFAULT_IP with an error
 * line, so that the module never gets a message it must refuse.
 */
void get_portal_entry_ip(char (&ip)[16]);

/* Start-up, events and upkeep */
enum { MESH_ROLE_MPP = 0, MESH_ROLE_MAP = 1 };		/* setting "mesh.role" */
enum { MESH_MODE_ROUTER = 0, MESH_MODE_AP = 1 };	/* setting "mesh.mode" */

extern int g_portal_inited;
void portal_init(void);
/* Subscribes the portal's topics, in the order of the topic table. */
void subscribe_portal_topics(void);
void restart_service(const char *type, void *data, unsigned int len);
void portal_rule_change(const char *type, void *data, unsigned int len);
void ssid_change_to_portal(const char *type, void *data, unsigned int len);
void portal_auth(const char *type, void *data, unsigned int len);
void set_temp_pass_ip(const char *type, void *data, unsigned int len);
void del_online_by_kernel(const char *type, void *data, unsigned int len);
void portal_arping(const char *type, void *data, unsigned int len);
void clean_auth_email_tb(void);

/*
 * How current a wired station's bridge port must be: exact for what grants
 * access (a login's portal check), recent (up to 1 ms behind the kernel)
 * for the page a redirect sends a guest to.
 */
enum class fdb_view { exact, recent };

/* The portal of a station, by how it comes in */
int portal_find_auth_id(const char *ip, fdb_view view = fdb_view::exact);
/*
 * The pieces of portal_find_auth_id, with its traces: how the station at
 * `ip` comes in (unknown to the mesh or the bridge; through a bridge port of
 * no VLAN; through the SSID or VLAN `name` names), and the portal id of a
 * "portal-interface" name, 0 when none.
 */
enum portal_station_t { PORTAL_STA_UNKNOWN, PORTAL_STA_NO_VLAN, PORTAL_STA_INTERFACE, PORTAL_STA_WIRELESS };
portal_station_t portal_station_interface(const char *ip, std::string *name, fdb_view view = fdb_view::exact);
/*
 * portal_station_interface() without its traces, for a reader of its own:
 * PORTAL_STA_WIRELESS when `name` is an SSID, PORTAL_STA_INTERFACE a VLAN's
 * name; `missing` says what was not found otherwise.
 */
portal_station_t station_interface(const char *ip, std::string *name, std::string *missing,
				   fdb_view view = fdb_view::exact);
int portal_interface_auth_id(const char *name);

/*
 * Kernel portal adapter: the control messages that configure the kernel
 * portal module, and the listener thread that turns its events into
 * "portal.user.kick.ip". Control operations run on the bus loop thread; a
 * failure is logged and nothing is reported to the caller. Argument strings
 * stay the caller's.
 */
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
/* What the module does not take, removal or clear, is owed and retried (below). */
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

/*
 * The module's authorised users converge to the session rows. What the
 * module did not take is owed: a removal, a clear, or the rows themselves
 * once it may have lost them (it came back, or a request went unanswered).
 * The interval handler pays the debt whenever the module answers again,
 * trying less often while it does not. Bus loop thread only, but for
 * module_came_back().
 */
void module_owe_delete(const char *ip);
void module_owe_clear(void);
void module_owe_resync(void);
/* Any thread: the listener reconnected to a module that came back by itself; tried at once. */
void module_came_back(void);

/* The module took an add, removal or clear: what that settles is no longer owed. */
void module_took_add(const char *ip);
void module_took_delete(const char *ip);
void module_took_clear(void);

/*
 * Whether the portal is on, its module loaded: only then must the module
 * hold every session's address. Off, nothing is guarded and every call fails.
 */
bool module_guards(void);

/* Interval handler: retries the owed clear and removals, then puts every row to the module again. */
void module_sync_tick(const char *topic, void *arg, unsigned int len);

#endif
