#include <strings.h>

#include <cstdio>
#include <cstring>

#include "evbus.h"
#include "lychgate/adapter.h"
#include "lychgate/log.h"
#include "lychgate/lychgate.h"
#include "lychgate/payload.h"
#include "lychgate/rows.h"
#include "netctrl/netctrl_extern.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"

namespace {

// The PPPoE server lets its own clients through; the kernel never hears of them.
bool is_pppoe(const char *type)
{
	return strcasecmp(type, "PPPoE") == 0;
}

// The number of good leading fields of "type~user~IP~MAC": an IP that is not
// IPv4, or a MAC that is not a MAC or is cut short, ends the count.
int read_announcement(const char *text, char *type, char *username, char *ip, char *mac)
{
	int end = -1;
	int n = sscanf(text, "%15[^~]~%32[^~]~%15[^~]~%17[^~]%n", type, username, ip, mac, &end);
	if (n < 3)
		return n < 0 ? 0 : n;
	if (!is_ipv4(ip))
		return 2;
	unsigned char mac_bin[6];
	if (n < 4 || !field_read_whole(text, end) || !mac_str_to_bin(mac, mac_bin))
		return 3;
	return 4;
}

void kick_all_by(int col, db_val_t value)
{
	table_result users;
	if (!users.take(g_online_tb->find_all(g_online_tb, col, value, users.res())))
		return;
	users.each([](db_row_t *user) { kick_online_user(user); });
	sync_online_table();
}

} // namespace

void sync_online_table(void)
{
	char table[64];
	snprintf(table, sizeof(table), "%s~%s", "/var/mem.db", "auth-online");
	evbus_publish("mesh.sync.table", table, strlen(table) + 1);
	mesh_sync_msg("auth.update.online.users", nullptr, 0);
}

void kick_online_user(db_row_t *user)
{
	const char *ip = col_text(user, AUTH_OL_COL_IP);

	del_conn_limit(ip);
	if (!is_pppoe(col_text(user, AUTH_OL_COL_TYPE)))
		kernel_del_portal_user(ip);
	g_online_tb->del(g_online_tb, user->id);
}

void kick_by_intf(const char *, void *data, unsigned int)
{
	const char *intf = data ? static_cast<const char *>(data) : "";
	LG_DEBUG("Kick users on `%s`", intf);
	kick_all_by(AUTH_OL_COL_INTF, str_val(intf));
}

void kick_by_type(const char *, void *data, unsigned int)
{
	const char *type = data ? static_cast<const char *>(data) : "";
	LG_DEBUG("Kick users by type `%s`", type);
	kick_all_by(AUTH_OL_COL_TYPE, str_val(type));
}

void kick_by_acct_id(const char *, void *data, unsigned int len)
{
	int id;
	if (!data || len < sizeof(id))
		return;
	memcpy(&id, data, sizeof(id));

	LG_DEBUG("Kick users whose ACCT-ID = %d", id);
	if (pppoes_is_enabled())
		send_module_msg(NETCTRL_MODULE_PPPOE_SERVER, "op=%d,order=%d", NETCTRL_MODULE_PPPOES_OP_USER_DEL, id);
	kick_all_by(AUTH_OL_COL_USER_ID, int_val(id));
}

void kick_by_username(const char *username)
{
	table_result users;
	if (!users.take(g_online_tb->find_all(g_online_tb, AUTH_OL_COL_USERNAME, str_val(username), users.res())))
		return;
	users.each([](db_row_t *user) { kernel_del_portal_user(col_text(user, AUTH_OL_COL_IP)); });
	g_online_tb->del_by(g_online_tb, AUTH_OL_COL_USERNAME, str_val(username));
}

void user_online(const char *topic, void *data, unsigned int len)
{
	mesh_sync_msg(topic, data, len);

	char type[16] = "", username[33] = "", ip[16] = "", mac[18] = "";
	const char *text = data ? static_cast<const char *>(data) : "";
	int n = read_announcement(text, type, username, ip, mac);
	if (n < 4) {
		LG_ERROR("Invalid(%d) info: %s", n, text);
		return;
	}
	str_to_upper(mac);
	LG_DEBUG("User `%s` %s/%s from %s is online.", username, ip, mac, type);

	row_ptr acct(g_acct_tb->find(g_acct_tb, AUTH_ACCT_COL_USERNAME, str_val(username)));
	if (!acct) {
		LG_ERROR("Invalid username %s from %s", username, type);
		return;
	}

	db_val_t values[OL_COL_NUM];
	memset(values, 0, sizeof(values));
	values[AUTH_OL_COL_TYPE].s = type;
	values[AUTH_OL_COL_USER_ID].i = acct->id;
	values[AUTH_OL_COL_USERNAME].s = const_cast<char *>(col_text(acct.get(), AUTH_ACCT_COL_USERNAME));
	values[AUTH_OL_COL_MAC].s = mac;
	values[AUTH_OL_COL_IP].s = ip;
	values[AUTH_OL_COL_INTF].s = const_cast<char *>("");
	values[AUTH_OL_COL_START_TIME].s = const_cast<char *>(get_datetime_str());
	values[AUTH_OL_COL_LAST_CHECK].i = static_cast<int>(get_sys_uptime());

	// A second announcement for one MAC replaces its row.
	row_ptr existing(g_online_tb->find(g_online_tb, AUTH_OL_COL_MAC, str_val(mac)));
	if (existing)
		g_online_tb->set(g_online_tb, existing->id, values);
	else
		g_online_tb->add(g_online_tb, values);

	if (!is_pppoe(type))
		kernel_add_portal_user(ip, 0);
	set_qos_by_mac(mac, acct->values[AUTH_ACCT_COL_UP_SPEED].i, acct->values[AUTH_ACCT_COL_DOWN_SPEED].i);
	add_conn_limit(ip, acct->values[AUTH_ACCT_COL_CONNECT_LIMIT].i);
	sync_online_table();
}

void user_offline(const char *topic, void *data, unsigned int len)
{
	mesh_sync_msg(topic, data, len);

	char type[16] = "", username[32] = "", mac[18] = "", ip[16] = "";
	const char *text = data ? static_cast<const char *>(data) : "";
	int end = -1;
	if (sscanf(text, "%15[^~]~%31[^~]~%17[^~]~%15[^~]%n", type, username, mac, ip, &end) < 4 ||
	    !field_read_whole(text, end))
		return;
	LG_DEBUG("User `%s` %s/%s from %s is offline.", username, ip, mac, type);

	if (strcmp(type, "PPPoE") == 0 && pppoes_is_enabled())
		send_module_msg(NETCTRL_MODULE_PPPOE_SERVER, "op=%d,string_info=%s", NETCTRL_MODULE_PPPOES_OP_STOP_NOTIFY,
				ip);

	row_ptr user(g_online_tb->find(g_online_tb, AUTH_OL_COL_IP, str_val(ip)));
	if (!user)
		return;
	kick_online_user(user.get());
	sync_online_table();
}

void upd_online_users(const char *, void *, unsigned int)
{
	table_result users;
	if (!users.take(g_online_tb->all(g_online_tb, users.res())))
		return;

	kernel_clr_portal_users();
	users.each([](db_row_t *user) {
		int id = user->values[AUTH_OL_COL_USER_ID].i;
		const char *type = col_text(user, AUTH_OL_COL_TYPE);
		row_ptr acct;
		if (id) {
			acct.reset(g_acct_tb->get(g_acct_tb, id));
			if (!acct) {
				LG_ERROR("Invalid account %d from %s", id, type);
				return;
			}
		}
		const char *ip = col_text(user, AUTH_OL_COL_IP);
		if (!is_pppoe(type))
			kernel_add_portal_user(ip, 0);
		if (acct) {
			set_qos_by_mac(col_text(user, AUTH_OL_COL_MAC), acct->values[AUTH_ACCT_COL_UP_SPEED].i,
				       acct->values[AUTH_ACCT_COL_DOWN_SPEED].i);
			add_conn_limit(ip, acct->values[AUTH_ACCT_COL_CONNECT_LIMIT].i);
		}
	});
}
