/* Sessions: the online users and their kicks, the white list and the per-user policy. */
#ifndef LYCHGATE_SESSIONS_H
#define LYCHGATE_SESSIONS_H

#include <string>
#include <vector>

#include "dbapi_table.h"

void kick_online_user(db_row_t *user);
void kick_by_username(const char *username);
void kick_by_acct_id(const char *type, void *data, unsigned int len);
void kick_by_intf(const char *type, void *data, unsigned int len);
void kick_by_type(const char *type, void *data, unsigned int len);
void user_online(const char *type, void *data, unsigned int len);
void user_offline(const char *type, void *data, unsigned int len);
void upd_online_users(const char *type, void *data, unsigned int len);
/*
 * Authorises every session's address in the module again, with what is
 * left of its access time; ends the sessions that ran out meanwhile. -1
 * when the module stopped answering (what is left stays for the next try).
 */
int reauthorise_online_users(void);
/* Indexes "auth-online" by the columns every announcement and login looks sessions up by. */
void index_online_lookups(void);
/* Copies "auth-online" to the mesh peers and makes them re-apply it. */
void sync_online_table(void);
/* Gives session `user` the address `ip`: in the table, the kernel and the connection limits. */
void move_online_user(db_row_t *user, const char *ip);
/*
 * Seconds until the session of online row `user` ends by its time limits:
 * the access time of its login (its portal's hours, else the module's online
 * time "portal.etime") and the allowance or last day of its account; -1 when
 * none limits it. Never below 0.
 */
long long session_seconds_left(const db_row_t *user);
/*
 * What is left of the access time of session `user`'s login, counted from
 * its "start time" (one that cannot be read counts as now), never below 0:
 * its portal's hours when it came through one with hours, and *by_portal
 * true; else the module's online time "portal.etime", which the module
 * gives every address added without an access time. -1 when that is 0.
 */
long long session_access_left(const db_row_t *user, bool *by_portal);

/*
 * The guest at an address as the tables see it, for the captive-portal
 * API: its "auth-online" row's portal and time left, or, without one,
 * whether the white list lets the address through. Any thread.
 */
struct guest_session {
	bool online = false;
	int portal_id = 0;		/* the login's portal; 0: none, or an announced session */
	long long seconds_left = -1;	/* session_seconds_left(); -1: no time limit */
	bool white_listed = false;	/* without a session only */
};
guest_session session_of(const char *ip);

/*
 * Appends the addresses that the enabled entries of white list `white`
 * let through: the IPs, and the MACs, a host-name entry's by its clients.
 * false when the entries cannot be read.
 */
bool white_list_addresses(db_table_t *white, std::vector<std::string> &ips, std::vector<std::string> &macs);
void auth_upd_white(const char *type, void *data, unsigned int len);
/* Appends the MACs of the clients that a host-name entry names, by host name then by remark. */
void auth_upd_hostname_white(std::vector<std::string> &macs, db_row_t *row);
void upd_hostname(const char *type, void *data, unsigned int len);
void upd_userip(const char *type, void *data, unsigned int len);
void upd_speed(const char *type, void *data, unsigned int len);
void upd_all_speed(const char *type, void *data, unsigned int len);
void set_qos_by_mac(const char *mac, int up, int down);
void add_conn_limit(const char *ip, int limit);
void del_conn_limit(const char *ip);

#endif
