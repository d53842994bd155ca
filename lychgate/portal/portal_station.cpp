/* Which portal guards a guest: by the SSID of a wireless station, by the VLAN of the bridge port of a wired one. */
#include <cstdio>
#include <string>

#include "lychgate/core/rows.h"
#include "lychgate/core/trace.h"
#include "lychgate/portal/portal.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/mesh/sta.h"
#include "tables/portal.h"
#include "tables/vlan.h"

/* The lookup's traces, in whichever piece, are portal_find_auth_id's. */
#define STA_TRACE(fmt, ...) \
	ptrace_line("portal_find_auth_id", __LINE__, F_MAGENTA, "[%s] >>>> " fmt " <<<<", get_self_pname(), ##__VA_ARGS__)

portal_station_t station_interface(const char *ip, std::string *name, std::string *missing)
{
	db_table_t *sta_tb = get_mesh_sta_table();
	if (!sta_tb || !ip)
		return PORTAL_STA_UNKNOWN;
	row_ptr sta(sta_tb->find(sta_tb, MESH_STA_COL_IP, str_val(ip)));
	if (!sta) {
		*missing = "no sta found";
		return PORTAL_STA_UNKNOWN;
	}
	if (sta->values[MESH_STA_COL_FREQ_BAND].i != 0) {
		*name = col_text(sta.get(), MESH_STA_COL_SSID);
		return PORTAL_STA_WIRELESS;
	}
	char ifname[64] = "";
	const char *mac = col_text(sta.get(), MESH_STA_COL_MAC);
	if (!get_ifname_by_mac(ifname, mac)) {
		*missing = std::string("not find mac ") + mac;
		return PORTAL_STA_UNKNOWN;
	}
	int vid = 0;
	if (sscanf(ifname, "vlan%d", &vid) != 1) {
		*missing = std::string("not find vlanid from '") + ifname + "'";
		return PORTAL_STA_NO_VLAN;
	}
	char vlan_name[VLAN_NAME_SIZE] = "";
	vlan_vid_to_name(vid, vlan_name);
	*name = vlan_name;
	return PORTAL_STA_INTERFACE;
}

portal_station_t portal_station_interface(const char *ip, std::string *name)
{
	std::string missing;
	portal_station_t how = station_interface(ip, name, &missing);
	if (!missing.empty())
		STA_TRACE("%s", missing.c_str());
	return how == PORTAL_STA_WIRELESS ? PORTAL_STA_INTERFACE : how;
}

int portal_interface_auth_id(const char *name)
{
	db_table_t *inf_tb = get_portal_interface_table();
	if (!inf_tb)
		return 0;
	row_ptr inf(inf_tb->find(inf_tb, PORTAL_INF_COL_INF, str_val(name)));
	if (!inf) {
		STA_TRACE("not find authinf for '%s'", name);
		return 0;
	}
	return inf->values[PORTAL_INF_COL_AUTHID].i;
}

int portal_find_auth_id(const char *ip)
{
	std::string inf_name;
	/* both tables, as before any lookup */
	if (!get_mesh_sta_table() || !get_portal_interface_table())
		return 0;
	if (portal_station_interface(ip, &inf_name) != PORTAL_STA_INTERFACE)
		return 0;
	return portal_interface_auth_id(inf_name.c_str());
}
