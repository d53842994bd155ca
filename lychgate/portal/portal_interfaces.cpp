/*
 * The kernel module's interface table: for every portal, the SSIDs and VLANs
 * it guards and the page their guests are sent to, in messages of at most 10
 * "portal-interface" rows; and the removal of users whose portal is gone.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "km_portal.h"
#include "lychgate/core/json.h"
#include "lychgate/core/rows.h"
#include "lychgate/core/table_lock.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"
#include "prod_common_debug.h"
#include "tables/online.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tables/vlan.h"

namespace {

constexpr int kBatchRows = 10;

/* The interface auth message being filled; at most one is open. */
struct interface_batch {
	json_ptr msg{nullptr, cJSON_Delete};
	cJSON *entries = nullptr;
	int rows = 0;

	bool open()
	{
		json_ptr m(cJSON_CreateObject(), cJSON_Delete);
		cJSON *a = cJSON_CreateArray();
		if (!m || !a) {
			cJSON_Delete(a);
			return false;
		}
		cJSON_AddItemToObject(m.get(), "InterfaceAuthInfo", a);
		msg = std::move(m);
		entries = a;
		return true;
	}

	void send(const char *func)
	{
		if (km_portal_add_interface_auth_info(msg.get())) {
			prod_debug(func, __LINE__, PROD_DBG_ERROR, "portal", "km_portal_add_interface_auth_info failed!");
			/* the module kept its previous guard and guards what it could */
			if (km_portal_refusal()[0])
				prod_debug(func, __LINE__, PROD_DBG_ERROR, "portal", "the module refused: %s",
					   km_portal_refusal());
		}
		close();
	}

	void close()
	{
		msg.reset();
		entries = nullptr;
		rows = 0;
	}
};

/*
 * A VLAN row: the VLAN itself, and each SSID bound to it that has no
 * "portal-interface" row of its own. False when the VLAN does not exist.
 */
bool add_vlan_entries(db_table_t *vlans, db_table_t *infs, const char *vlan_name, cJSON *entries,
		      const char *rd_url)
{
	row_ptr vlan(vlans->find(vlans, VLAN_COL_NAME, str_val(vlan_name)));
	if (!vlan) {
		prod_debug("reset_redirect_cfg", __LINE__, PROD_DBG_ERROR, "portal", "find no vlan %s", vlan_name);
		return false;
	}
	char ifname[32];
	snprintf(ifname, sizeof(ifname), "vlan%d", vlan->values[VLAN_COL_VID].i);
	add_redirect_cfg_to_json(entries, ifname, rd_url);

	std::string ssids = col_text(vlan.get(), VLAN_COL_WIRELESSNAMES);
	size_t start = 0;
	while (start <= ssids.size()) {
		size_t end = ssids.find('\x01', start);
		if (end == std::string::npos)
			end = ssids.size();
		std::string ssid = ssids.substr(start, end - start);
		if (!ssid.empty() && infs->count_by(infs, PORTAL_INF_COL_INF, str_val(ssid.c_str())) == 0)
			add_redirect_cfg_to_json(entries, ssid.c_str(), rd_url);
		start = end + 1;
	}
	return true;
}

void add_portal_interfaces(db_row_t *portal, table_result &rows, db_table_t *vlans, db_table_t *infs)
{
	char rd_url[64];
	snprintf(rd_url, sizeof(rd_url), "%s?ID=%d",
		 get_portal_rd_url(static_cast<web_auth_type_t>(portal->values[PORTAL_COL_AUTH_TYPE].i)), portal->id);

	interface_batch batch;
	rows.each([&](db_row_t *row) {
		/* opened before the row is matched: a portal without rows ends with an empty message */
		if (!batch.msg && !batch.open())
			return;
		if (row->values[PORTAL_INF_COL_AUTHID].i != portal->id)
			return;
		const char *ifname = col_text(row, PORTAL_INF_COL_INF);
		if (row->values[PORTAL_INF_COL_WIRELESS].i == 0) {
			if (!add_vlan_entries(vlans, infs, ifname, batch.entries, rd_url))
				return;
		} else {
			add_redirect_cfg_to_json(batch.entries, ifname, rd_url);
		}
		if (++batch.rows == kBatchRows) {
			ptrace_json("reset_redirect_cfg", __LINE__, batch.msg.get());
			batch.send("reset_redirect_cfg");
		}
	});
	if (!batch.msg)
		return;
	ptrace_json("reset_redirect_cfg", __LINE__, batch.msg.get());
	int size = cJSON_GetArraySize(batch.entries);
	if (size == 0) {
		prod_debug("reset_redirect_cfg", __LINE__, PROD_DBG_ERROR, "portal", "invalid interface num : %d", size);
		batch.close();
	} else {
		batch.send("reset_redirect_cfg");
	}
}

/*
 * Users whose portal was deleted leave the kernel and the table. A user
 * that came through no portal (web_auth_id 0: PPPoE and other announced
 * sessions) is not one of them.
 */
void remove_users_of_vanished_portals(db_table_t *auths)
{
	table_result users;
	if (!users.take(g_online_tb->all(g_online_tb, users.res())))
		return;
	bool removed = false;
	users.each([&](db_row_t *user) {
		int portal_id = user->values[AUTH_OL_COL_WEB_AUTH_ID].i;
		if (portal_id == 0 || row_ptr(auths->get(auths, portal_id)))
			return;
		kernel_del_portal_user(col_text(user, AUTH_OL_COL_IP));
		removed |= g_online_tb->del(g_online_tb, user->id) != 0;
	});
	if (removed)
		sync_online_table();
}

} // namespace

void reset_redirect_cfg(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)data;
	(void)len;
	db_table_t *auths = get_portal_auth_table();
	db_table_t *vlans = get_vlan_table();
	db_table_t *infs = get_portal_interface_table();
	if (!auths || !vlans || !infs)
		return;

	table_lock auth_lock(auths);
	table_lock vlan_lock(vlans);
	table_lock inf_lock(infs);

	if (km_portal_clear_interface_auth_info())
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "km_portal_clear_interface_auth_info failed!");

	{
		table_result portals, rows;
		/* a table without rows ends the walk as a failed query does */
		if (portals.take_rows(auths->all(auths, portals.res())) && rows.take_rows(infs->all(infs, rows.res()))) {
			portals.each([&](db_row_t *portal) { add_portal_interfaces(portal, rows, vlans, infs); });
			remove_users_of_vanished_portals(auths);
		}
	}

	vlan_lock.release();
	auth_lock.release();
	inf_lock.release();
}
