#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "evbus.h"
#include "lychgate/core/log.h"
#include "lychgate/core/rows.h"
#include "lychgate/core/table_lock.h"
#include "lychgate/login/login.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/announcement.h"
#include "lychgate/sessions/sessions.h"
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

// The kernel access time a session has left, for a new address; -1 when it has run out.
// A portal login was given its portal's access time at its "start time" and keeps what
// is left of it. Every other session (announced ones, web_auth_id 0) was given 0, the
// module's own online time, and gets 0 again, as the mesh re-apply gives every row; so
// does a login whose portal can no longer be read.
int time_left(const db_row_t *user)
{
	bool by_portal;
	long long left = session_access_left(user, &by_portal);
	if (!by_portal)
		return 0;
	if (left <= 0)
		return -1;
	return static_cast<int>(left);
}

// Takes from the kernel and the connection limits what row `old` held and its
// replacement (address `ip`, type `type`) does not.
void retire_address(const db_row_t *old, const char *ip, const char *type)
{
	const char *old_ip = col_text(old, AUTH_OL_COL_IP);
	bool moved = strcmp(old_ip, ip) != 0;
	if (moved)
		del_conn_limit(old_ip);
	if (!is_pppoe(col_text(old, AUTH_OL_COL_TYPE)) && (moved || is_pppoe(type)))
		kernel_del_portal_user(old_ip);
}

// What kick_online_user tells the modules and the kernel, without the delete.
void release_address(const db_row_t *user)
{
	const char *ip = col_text(user, AUTH_OL_COL_IP);

	del_conn_limit(ip);
	if (!is_pppoe(col_text(user, AUTH_OL_COL_TYPE)))
		kernel_del_portal_user(ip);
}

// Each session is released in the Part's order and its row deleted after, the
// deletes in one transaction: thousands of sessions cost one commit, not one
// each, and the table is held only while rows go, never while the kernel is told.
void kick_all_by(int col, db_val_t value)
{
	table_result users;
	if (!users.take(g_online_tb->find_all(g_online_tb, col, value, users.res())))
		return;
	users.each([](db_row_t *user) { release_address(user); });
	{
		// Without the lock (another writer past the timeout) each row is still tried alone.
		table_lock lock(g_online_tb);
		int kept = 0;
		users.each([&](db_row_t *user) { kept += !g_online_tb->del(g_online_tb, user->id); });
		if (lock.held() && !lock.release())
			kept = users.res()->row_num;
		if (kept)
			LG_ERROR("Kicked sessions not deleted: the table keeps %d rows", kept);
	}
	sync_online_table();
}

} // namespace

/* The store indexes a column at its first lookup by it. Made at the first login
 * with thousands of sessions online, that index would hold up the logins behind
 * it; made here, on the table a start has just emptied, it costs nothing. */
void index_online_lookups(void)
{
	g_online_tb->count_by(g_online_tb, AUTH_OL_COL_MAC, str_val(""));
	g_online_tb->count_by(g_online_tb, AUTH_OL_COL_USER_ID, int_val(0));
}

void sync_online_table(void)
{
	char table[64];
	snprintf(table, sizeof(table), "%s~%s", "/var/mem.db", "auth-online");
	evbus_publish("mesh.sync.table", table, strlen(table) + 1);
	mesh_sync_msg("auth.update.online.users", nullptr, 0);
}

void kick_online_user(db_row_t *user)
{
	release_address(user);
	g_online_tb->del(g_online_tb, user->id);
}

void move_online_user(db_row_t *user, const char *ip)
{
	const char *old_ip = col_text(user, AUTH_OL_COL_IP);
	const char *type = col_text(user, AUTH_OL_COL_TYPE);
	if (strcmp(old_ip, ip) == 0)
		return;

	int expire = is_pppoe(type) ? 0 : time_left(user);
	if (expire < 0) {
		// The kernel ages such a session out; a new address must not renew it.
		LG_DEBUG("Session of %s has run out; ended instead of moved to %s", old_ip, ip);
		kick_online_user(user);
		sync_online_table();
		return;
	}
	if (!g_online_tb->set_col(g_online_tb, user->id, AUTH_OL_COL_IP, str_val(ip))) {
		LG_ERROR("Failed to move online user %s from %s to %s", col_text(user, AUTH_OL_COL_MAC), old_ip, ip);
		return;
	}
	retire_address(user, ip, type);
	if (!is_pppoe(type) && kernel_add_portal_user(ip, col_text(user, AUTH_OL_COL_MAC), expire) != 0 &&
	    module_guards()) {
		// the module holds neither address now: no row may say otherwise
		LG_ERROR("Module did not take %s for %s: session ended", ip, col_text(user, AUTH_OL_COL_MAC));
		g_online_tb->del(g_online_tb, user->id);
		sync_online_table();
		return;
	}
	int id = user->values[AUTH_OL_COL_USER_ID].i;
	row_ptr acct(id ? g_acct_tb->get(g_acct_tb, id) : nullptr);
	if (acct)
		add_conn_limit(ip, acct->values[AUTH_ACCT_COL_CONNECT_LIMIT].i);
	sync_online_table();
}

void kick_by_intf(const char *, void *data, unsigned int)
{
	const char *intf = data ? static_cast<const char *>(data) : "";
	// An empty name would match every row without an interface: every announced session.
	if (!*intf) {
		LG_ERROR("Kick by interface without a name: nobody kicked");
		return;
	}
	LG_DEBUG("Kick users on `%s`", intf);
	kick_all_by(AUTH_OL_COL_INTF, str_val(intf));
}

void kick_by_type(const char *, void *data, unsigned int)
{
	const char *type = data ? static_cast<const char *>(data) : "";
	if (!*type) {
		LG_ERROR("Kick by type without a type: nobody kicked");
		return;
	}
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

	const char *text = data ? static_cast<const char *>(data) : "";
	announcement_t a;
	int n = read_online_announcement(text, &a);
	if (n < 4) {
		LG_ERROR("Invalid(%d) info: %s", n, text);
		return;
	}
	str_to_upper(a.mac);
	LG_DEBUG("User `%s` %s/%s from %s is online.", a.username, a.ip, a.mac, a.type);

	row_ptr acct(g_acct_tb->find(g_acct_tb, AUTH_ACCT_COL_USERNAME, str_val(a.username)));
	if (!acct) {
		LG_ERROR("Invalid username %s from %s", a.username, a.type);
		return;
	}

	db_val_t values[OL_COL_NUM];
	memset(values, 0, sizeof(values));
	values[AUTH_OL_COL_TYPE].s = a.type;
	values[AUTH_OL_COL_USER_ID].i = acct->id;
	values[AUTH_OL_COL_USERNAME].s = const_cast<char *>(col_text(acct.get(), AUTH_ACCT_COL_USERNAME));
	values[AUTH_OL_COL_MAC].s = a.mac;
	values[AUTH_OL_COL_IP].s = a.ip;
	values[AUTH_OL_COL_INTF].s = const_cast<char *>("");
	values[AUTH_OL_COL_START_TIME].s = const_cast<char *>(get_datetime_str());
	values[AUTH_OL_COL_LAST_CHECK].i = static_cast<int>(get_sys_uptime());

	// A second announcement for one MAC replaces its row. The kernel hears only of
	// what the table holds: a session without a row would escape every kick.
	row_ptr existing(g_online_tb->find(g_online_tb, AUTH_OL_COL_MAC, str_val(a.mac)));
	int stored = existing ? g_online_tb->set(g_online_tb, existing->id, values)
			      : g_online_tb->add(g_online_tb, values);
	if (!stored) {
		LG_ERROR("Failed to store online user %s/%s: not authorised", a.ip, a.mac);
		return;
	}
	if (existing)
		retire_address(existing.get(), a.ip, a.type);
	if (!is_pppoe(a.type) && kernel_add_portal_user(a.ip, a.mac, 0) != 0 && module_guards()) {
		LG_ERROR("Module did not take online user %s/%s: not authorised", a.ip, a.mac);
		g_online_tb->del(g_online_tb, existing ? existing->id : stored);
		// a refusal left the replaced session's address as it was
		if (existing && strcmp(col_text(existing.get(), AUTH_OL_COL_IP), a.ip) == 0)
			release_address(existing.get());
		sync_online_table();
		return;
	}
	set_qos_by_mac(a.mac, acct->values[AUTH_ACCT_COL_UP_SPEED].i, acct->values[AUTH_ACCT_COL_DOWN_SPEED].i);
	add_conn_limit(a.ip, acct->values[AUTH_ACCT_COL_CONNECT_LIMIT].i);
	sync_online_table();
}

void user_offline(const char *topic, void *data, unsigned int len)
{
	mesh_sync_msg(topic, data, len);

	announcement_t a;
	if (!read_offline_announcement(data ? static_cast<const char *>(data) : "", &a))
		return;
	LG_DEBUG("User `%s` %s/%s from %s is offline.", a.username, a.ip, a.mac, a.type);

	if (strcmp(a.type, "PPPoE") == 0 && pppoes_is_enabled())
		send_module_msg(NETCTRL_MODULE_PPPOE_SERVER, "op=%d,string_info=%s", NETCTRL_MODULE_PPPOES_OP_STOP_NOTIFY,
				a.ip);

	row_ptr user(g_online_tb->find(g_online_tb, AUTH_OL_COL_IP, str_val(a.ip)));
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

	// A copy carries the stamps of the peer's uptime, which may be far from ours: from
	// now on each row is charged only for time that passes here.
	char stamp[64];
	snprintf(stamp, sizeof(stamp), "`%s` = %d", "last check", static_cast<int>(get_sys_uptime()));
	g_online_tb->update(g_online_tb, stamp, nullptr);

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
		// a peer's guest has no neighbour entry here: the row stays for the peers' sake
		if (!is_pppoe(type))
			kernel_add_portal_user(ip, col_text(user, AUTH_OL_COL_MAC), 0);
		if (acct) {
			set_qos_by_mac(col_text(user, AUTH_OL_COL_MAC), acct->values[AUTH_ACCT_COL_UP_SPEED].i,
				       acct->values[AUTH_ACCT_COL_DOWN_SPEED].i);
			add_conn_limit(ip, acct->values[AUTH_ACCT_COL_CONNECT_LIMIT].i);
		}
	});
}

int reauthorise_online_users(void)
{
	table_result users;
	if (!users.take(g_online_tb->all(g_online_tb, users.res())))
		return -1;
	int answered = 0, ended = 0;
	users.each([&](db_row_t *user) {
		if (answered < 0 || is_pppoe(col_text(user, AUTH_OL_COL_TYPE)))
			return;
		int left = time_left(user);
		if (left < 0) {
			// ran out while the module was away: it would have aged it out
			kick_online_user(user);
			ended++;
			return;
		}
		if (kernel_add_portal_user(col_text(user, AUTH_OL_COL_IP), col_text(user, AUTH_OL_COL_MAC), left) < 0)
			answered = -1;
	});
	if (ended)
		sync_online_table();
	return answered;
}
