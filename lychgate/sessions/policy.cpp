#include <cstdio>
#include <cstring>

#include "cfm.h"
#include "evbus.h"
#include "lychgate/core/log.h"
#include "lychgate/core/payload.h"
#include "lychgate/core/rows.h"
#include "lychgate/core/table_lock.h"
#include "lychgate/lychgate.h"
#include "lychgate/sessions/sessions.h"
#include "netctrl/netctrl_extern.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"

void set_qos_by_mac(const char *mac, int up, int down)
{
	send_module_msg(NETCTRL_MODULE_TC, "op=%d,string_info=%s~%d~%d", NETCTRL_MODULE_OP_ADD, mac, up, down);

	// Per-account speeds need the traffic-control module in per-MAC mode, for good.
	// A commit that failed (a full disk) leaves the values set in this process
	// only: the next call commits them again, until they are on disk.
	static bool mode_unsaved;
	if (prod_cfm_get_int_val("qos.mac") == 0 || mode_unsaved) {
		prod_cfm_set_int_val("qos.en", 1);
		prod_cfm_set_int_val("qos.auto.en", 0);
		prod_cfm_set_int_val("qos.mac", 1);
		mode_unsaved = prod_cfm_commit() != 0;
		if (mode_unsaved)
			LG_ERROR("Failed to save the per-MAC QoS mode; tried again with the next speed limit");
	}
}

void add_conn_limit(const char *ip, int limit)
{
	send_module_msg(NETCTRL_MODULE_CONNECT_LIMIT, "op=%d,string_info=%s~%d", NETCTRL_MODULE_CONN_LIMIT_OP_ADD_IP,
			ip, limit);
}

void del_conn_limit(const char *ip)
{
	send_module_msg(NETCTRL_MODULE_CONNECT_LIMIT, "op=%d,string_info=%s", NETCTRL_MODULE_CONN_LIMIT_OP_DEL_IP, ip);
}

void upd_userip(const char *type, void *data, unsigned int len)
{
	char mac[18] = "", ip[16] = "";
	const char *text = data ? static_cast<const char *>(data) : "";
	int end = -1;

	// The address goes into the row as it is: it must be one, and whole.
	if (sscanf(text, "%17[^~]~%15[^\r\n]%n", mac, ip, &end) < 2 || !field_read_whole(text, end) || !is_ipv4(ip))
		return;
	str_to_upper(mac);

	row_ptr user(g_online_tb->find(g_online_tb, AUTH_OL_COL_MAC, str_val(mac)));
	if (user && strcmp(col_text(user.get(), AUTH_OL_COL_TYPE), "PPPoE") != 0)
		move_online_user(user.get(), ip);
	mesh_sync_msg(type, data, len);
}

namespace {

// Writes the speeds given (a negative one leaves its direction) to the
// account of `user_id`, under the lock and only those columns, so an edit
// the web server committed meanwhile is kept. The account as written, or
// NULL when there is none or it could not be written. A speed the store
// refused (a full disk) is logged and left as the table has it.
row_ptr write_speeds(int user_id, int up, int down)
{
	table_lock lock(g_acct_tb);
	if (!lock.held()) {
		LG_ERROR("Failed to change the speeds of account %d: table not locked", user_id);
		return nullptr;
	}
	row_ptr acct(g_acct_tb->get(g_acct_tb, user_id));
	if (!acct)
		return nullptr;
	bool written = true;
	if (up >= 0) {
		if (g_acct_tb->set_col(g_acct_tb, acct->id, AUTH_ACCT_COL_UP_SPEED, int_val(up)))
			acct->values[AUTH_ACCT_COL_UP_SPEED].i = up;
		else
			written = false;
	}
	if (down >= 0) {
		if (g_acct_tb->set_col(g_acct_tb, acct->id, AUTH_ACCT_COL_DOWN_SPEED, int_val(down)))
			acct->values[AUTH_ACCT_COL_DOWN_SPEED].i = down;
		else
			written = false;
	}
	if (!lock.release()) {
		LG_ERROR("Failed to change the speeds of account %d: not saved", user_id);
		return nullptr;
	}
	if (!written)
		LG_ERROR("Failed to change the speeds of account %d: kept %d/%d", user_id,
			 acct->values[AUTH_ACCT_COL_UP_SPEED].i, acct->values[AUTH_ACCT_COL_DOWN_SPEED].i);
	return acct;
}

} // namespace

void upd_speed(const char *type, void *data, unsigned int len)
{
	mesh_sync_msg(type, data, len);

	char mac[18] = "";
	int up, down;
	if (!data || sscanf(static_cast<char *>(data), "%17[^~]~%d~%d", mac, &up, &down) < 3)
		return;
	str_to_upper(mac);

	int user_id;
	{
		row_ptr user(g_online_tb->find(g_online_tb, AUTH_OL_COL_MAC, str_val(mac)));
		if (!user)
			return;
		user_id = user->values[AUTH_OL_COL_USER_ID].i;
	}
	row_ptr acct = write_speeds(user_id, up, down);
	if (!acct)
		return;

	// The traffic-control messages go after the lock is released.
	table_result users;
	users.take(g_online_tb->find_all(g_online_tb, AUTH_OL_COL_USER_ID, int_val(acct->id), users.res()));
	users.each([&](db_row_t *u) {
		set_qos_by_mac(col_text(u, AUTH_OL_COL_MAC), acct->values[AUTH_ACCT_COL_UP_SPEED].i,
			       acct->values[AUTH_ACCT_COL_DOWN_SPEED].i);
	});
}

void upd_all_speed(const char *type, void *data, unsigned int len)
{
	int up, down;
	if (!data || sscanf(static_cast<char *>(data), "%d~%d", &up, &down) < 2)
		return;

	table_result users;
	if (!users.take(g_online_tb->all(g_online_tb, users.res())))
		return;

	table_lock lock(g_acct_tb);
	if (!lock.held())
		return;
	users.each([&](db_row_t *u) {
		int id = u->values[AUTH_OL_COL_USER_ID].i;
		if (!id)
			return;
		g_acct_tb->set_col(g_acct_tb, id, AUTH_ACCT_COL_UP_SPEED, int_val(up));
		g_acct_tb->set_col(g_acct_tb, id, AUTH_ACCT_COL_DOWN_SPEED, int_val(down));
	});
	if (lock.release())
		mesh_sync_msg(type, data, len);
}
