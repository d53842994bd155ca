// Portal rows as the web server and the VLAN and mesh managers write them.
#ifndef PORTAL_ROWS_H
#define PORTAL_ROWS_H

#include <cstring>
#include <string>

#include "tables/mesh/map.h"
#include "tables/mesh/sta.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tables/vlan.h"

namespace portaltest {

/* A portal of login kind `type`; its row id. */
inline int add_portal(int type, int hours = 1)
{
	db_table_t *tb = get_portal_auth_table();
	db_val_t v[PORTAL_COL_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_COL_AUTH_TYPE].i = type;
	v[PORTAL_COL_EXPIRE_TIME].i = hours;
	return tb->add(tb, v);
}

/* An SSID (wireless) or VLAN-name row of portal `auth_id`. */
inline int add_interface(const std::string &name, int wireless, int auth_id)
{
	db_table_t *tb = get_portal_interface_table();
	db_val_t v[PORTAL_INF_COL_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_INF_COL_INF].s = const_cast<char *>(name.c_str());
	v[PORTAL_INF_COL_WIRELESS].i = wireless;
	v[PORTAL_INF_COL_AUTHID].i = auth_id;
	return tb->add(tb, v);
}

/* A VLAN; `ssids` joined by the byte 0x01. */
inline int add_vlan(int vid, const std::string &name, const std::string &ssids)
{
	db_table_t *tb = get_vlan_table();
	db_val_t v[VLAN_COL_NUM];
	memset(v, 0, sizeof(v));
	v[VLAN_COL_VID].i = vid;
	v[VLAN_COL_NAME].s = const_cast<char *>(name.c_str());
	v[VLAN_COL_WIRELESSNAMES].s = const_cast<char *>(ssids.c_str());
	return tb->add(tb, v);
}

/* A portal page with its three picture links. */
inline int add_page(const std::string &name, const std::string &link1, const std::string &link2 = "",
		    const std::string &link3 = "")
{
	db_table_t *tb = get_portal_board_table();
	db_val_t v[PORTAL_COL_BOARD_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_COL_BORD_NAME].s = const_cast<char *>(name.c_str());
	v[PORTAL_COL_PIC_LINK1].s = const_cast<char *>(link1.c_str());
	v[PORTAL_COL_PIC_LINK2].s = const_cast<char *>(link2.c_str());
	v[PORTAL_COL_PIC_LINK3].s = const_cast<char *>(link3.c_str());
	return tb->add(tb, v);
}

/* A mesh node offering `ssids` (each ended by the byte 0x01). */
inline int add_mesh_node(const std::string &sn, const std::string &ssids)
{
	db_table_t *tb = get_mesh_map_table();
	db_val_t v[MAP_COL_NUM];
	memset(v, 0, sizeof(v));
	v[MAP_COL_SN].s = const_cast<char *>(sn.c_str());
	v[MAP_COL_ENABLED_SSIDS].s = const_cast<char *>(ssids.c_str());
	return tb->add(tb, v);
}

/* A "mesh-sta" row as the mesh manager writes it for a station; `freq_band` 0 is a wired one. */
inline int add_station(const std::string &mac, const std::string &ip, int freq_band, const std::string &ssid = "")
{
	db_table_t *tb = get_mesh_sta_table();
	db_val_t v[MESH_STA_COL_NUM];
	memset(v, 0, sizeof(v));
	v[MESH_STA_COL_MAC].s = const_cast<char *>(mac.c_str());
	v[MESH_STA_COL_IP].s = const_cast<char *>(ip.c_str());
	v[MESH_STA_COL_FREQ_BAND].i = freq_band;
	v[MESH_STA_COL_SSID].s = const_cast<char *>(ssid.c_str());
	return tb->add(tb, v);
}

} // namespace portaltest

#endif
