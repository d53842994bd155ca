#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "evbus.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/core/log.h"
#include "lychgate/core/rows.h"
#include "lychgate/core/table_lock.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"
#include "netctrl/netctrl_extern.h"
#include "tables/account.h"
#include "tables/online.h"

struct list_head acct_list = LIST_HEAD_INIT(acct_list);

namespace {

// The first cached account of each name, keyed by the row's own text: a login
// finds its account without walking ten thousand of them.
std::unordered_map<std::string_view, db_row_t *> acct_by_name;

void free_acct_list()
{
	acct_by_name.clear();
	struct list_head *pos, *next;
	list_for_each_safe(pos, next, &acct_list) {
		list_del(pos);
		free(list_entry(pos, db_row_t, link));
	}
}

void kick_account(int id)
{
	kick_by_acct_id(nullptr, &id, sizeof(id));
}

// The account's sessions may stay: give them its current limits again.
void reapply_limits(db_row_t *acct)
{
	if (pppoes_is_enabled())
		send_module_msg(NETCTRL_MODULE_PPPOE_SERVER, "op=%d,order=%d", NETCTRL_MODULE_PPPOES_OP_USER_ADD, acct->id);

	table_result users;
	users.take(g_online_tb->find_all(g_online_tb, AUTH_OL_COL_USER_ID, int_val(acct->id), users.res()));
	users.each([&](db_row_t *user) {
		set_qos_by_mac(col_text(user, AUTH_OL_COL_MAC), acct->values[AUTH_ACCT_COL_UP_SPEED].i,
			       acct->values[AUTH_ACCT_COL_DOWN_SPEED].i);
		add_conn_limit(col_text(user, AUTH_OL_COL_IP), acct->values[AUTH_ACCT_COL_CONNECT_LIMIT].i);
	});
}

// Every announced change restarts the account's usage count: only "used time"
// is written, the rest of the row is the web server's. The account as it is
// now, or NULL when there is none. Without the lock (another writer past the
// timeout) the account is still judged, on the row as last committed.
row_ptr restart_usage(int id)
{
	table_lock lock(g_acct_tb);
	row_ptr acct(g_acct_tb->get(g_acct_tb, id));
	if (!acct)
		return acct;
	bool restarted = lock.held() && g_acct_tb->set_col(g_acct_tb, id, AUTH_ACCT_COL_USED_TIME, int_val(0));
	if (lock.release() && restarted)
		acct->values[AUTH_ACCT_COL_USED_TIME].i = 0;
	else
		LG_ERROR("Usage of account %d not restarted", id);
	return acct;
}

} // namespace

db_row_t *cached_acct_by_name(const char *name)
{
	auto it = acct_by_name.find(name);
	return it == acct_by_name.end() ? nullptr : it->second;
}

int acct_is_enabled(db_row_t *row)
{
	return row->values[AUTH_ACCT_COL_ENABLED].i;
}

int acct_reaches_online_limit(db_row_t *row)
{
	int limit = row->values[AUTH_ACCT_COL_ONLINE_LIMIT].i;
	return limit && g_online_tb->count_by(g_online_tb, AUTH_OL_COL_USER_ID, int_val(row->id)) >= limit;
}

void reload_account(const char *type, void *data, unsigned int len)
{
	// The old cache goes only once the new one is read: a failed query must
	// not refuse every account login until the next announcement.
	db_result_t res;
	memset(&res, 0, sizeof(res));
	if (!g_acct_tb->find_all(g_acct_tb, AUTH_ACCT_COL_ENABLED, int_val(1), &res)) {
		LG_ERROR("Cannot read the accounts; logins go on with the ones read before");
		return;
	}
	free_acct_list();
	acct_by_name.reserve(static_cast<size_t>(res.row_num));
	struct list_head *pos, *next;
	list_for_each_safe(pos, next, &res.rows) {
		list_del(pos);
		list_add_tail(pos, &acct_list);
		db_row_t *acct = list_entry(pos, db_row_t, link);
		acct_by_name.emplace(col_text(acct, AUTH_ACCT_COL_USERNAME), acct);
	}
	res.free(&res);
	// The old cache and the query's own copies were as large as the new cache:
	// hand that heap back rather than keep it for good.
	malloc_trim(0);
	mesh_sync_msg(type, data, len);
}

void upd_account(const char *type, void *data, unsigned int len)
{
	int id;
	if (!data || len < sizeof(id))
		return;
	memcpy(&id, data, sizeof(id));
	mesh_sync_msg(type, data, len);

	row_ptr acct = restart_usage(id);
	if (!acct)
		return;
	// Kicks and module messages run after the lock: the web server's account
	// writes never wait for the kernel or another module.
	int online = g_online_tb->count_by(g_online_tb, AUTH_OL_COL_USER_ID, int_val(id));
	int limit = acct->values[AUTH_ACCT_COL_ONLINE_LIMIT].i;
	if (!acct_is_enabled(acct.get()) || auth_acct_is_expired(acct->values)) {
		kick_account(id);
	} else if (limit && online > limit) {
		LG_DEBUG("Kick `%s` for online limit changed", col_text(acct.get(), AUTH_ACCT_COL_USERNAME));
		kick_account(id);
	} else {
		reapply_limits(acct.get());
	}
}

void del_account(const char *type, void *data, unsigned int len)
{
	std::string ids = data ? static_cast<const char *>(data) : "";
	size_t start = 0;
	while (start <= ids.size()) {
		size_t end = ids.find('~', start);
		if (end == std::string::npos)
			end = ids.size();
		// Row ids start at 1: a piece that is no number names no account
		// (id 0 would end every one-click session).
		int id = end > start ? static_cast<int>(strtol(ids.substr(start, end - start).c_str(), nullptr, 10)) : 0;
		if (id > 0)
			kick_account(id);
		start = end + 1;
	}
	mesh_sync_msg(type, data, len);
}

void auth_reset_accounts(const char *type, void *data, unsigned int len)
{
	LG_DEBUG("Kick all users");
	kernel_clr_portal_users();
	g_online_tb->clear(g_online_tb);
	g_smsuser_tb->clear(g_smsuser_tb);
	if (pppoes_is_enabled())
		send_module_msg(NETCTRL_MODULE_PPPOE_SERVER, "op=%d", NETCTRL_MODULE_OP_RESTART);
	send_module_msg(NETCTRL_MODULE_CONNECT_LIMIT, "op=%d", NETCTRL_MODULE_CONN_LIMIT_OP_CLR_IP);
	mesh_sync_msg(type, data, len);
}
