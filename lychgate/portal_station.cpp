/* Which portal guards a guest: by the SSID of a wireless station, by the VLAN of the bridge port of a wired one. */
#include <cstdio>
#include <string>

#include "lychgate/portal.h"
#include "lychgate/rows.h"
#include "lychgate/trace.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/mesh/sta.h"
#include "tables/portal.h"
#include "tables/vlan.h"

#define STA_TRACE(fmt, ...) PTRACE_LINE(F_MAGENTA, "[%s] >>>> " fmt " <<<<", get_self_pname(), ##__VA_ARGS__)

int portal_find_auth_id(const char *ip)
{
	db_table_t *sta_tb = get_mesh_sta_table();
	db_table_t *inf_tb = get_portal_interface_table();
	if (!sta_tb || !inf_tb || !ip)
		return 0;

	row_ptr sta(sta_tb->find(sta_tb, MESH_STA_COL_IP, str_val(ip)));
	if (!sta) {
		STA_TRACE("no sta found");
		return 0;
	}
	std::string inf_name;
	if (sta->values[MESH_STA_COL_FREQ_BAND].i != 0) {
		inf_name = col_text(sta.get(), MESH_STA_COL_SSID);
	} else {
		char ifname[64] = "";
		const char *mac = col_text(sta.get(), MESH_STA_COL_MAC);
		if (!get_ifname_by_mac(ifname, mac)) {
			STA_TRACE("not find mac %s", mac);
			return 0;
		}
		int vid = 0;
		if (sscanf(ifname, "vlan%d", &vid) != 1) {
			STA_TRACE("not find vlanid from '%s'", ifname);
			return 0;
		}
		char vlan_name[VLAN_NAME_SIZE] = "";
		vlan_vid_to_name(vid, vlan_name);
		inf_name = vlan_name;
	}

	row_ptr inf(inf_tb->find(inf_tb, PORTAL_INF_COL_INF, str_val(inf_name.c_str())));
	if (!inf) {
		STA_TRACE("not find authinf for '%s'", inf_name.c_str());
		return 0;
	}
	return inf->values[PORTAL_INF_COL_AUTHID].i;
}
