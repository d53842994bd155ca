/* The portal side: configuration pushed to the kernel module, start-up and upkeep, the redirect servers. */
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

/* Redirect servers: thread bodies and request handlers */
void portal_run_rd_server(void *arg);
void portal_run_rd_server1(void *arg);
void portal_https_rd(short unsigned int port_redirect, https_conn_t *peer, https_req_t *req);
void portal_https_to_http(short unsigned int port_redirect, https_conn_t *peer, https_req_t *req);
int portal_find_auth_id(const char *ip);
/*
 * The pieces of portal_find_auth_id, with its traces: how the station at
 * `ip` comes in (unknown to the mesh or the bridge; through a bridge port of
 * no VLAN; through the SSID or VLAN `name` names), and the portal id of a
 * "portal-interface" name, 0 when none.
 */
enum portal_station_t { PORTAL_STA_UNKNOWN, PORTAL_STA_NO_VLAN, PORTAL_STA_INTERFACE };
portal_station_t portal_station_interface(const char *ip, std::string *name);
int portal_interface_auth_id(const char *name);

#endif
