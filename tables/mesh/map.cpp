/*
 * Opens the "map" table of the "mesh" database with its column list. The function only describes
 * the table and leaves the opening and any failure to table_open, whose result it returns as it
 * is.
 */
#include "tables/mesh/map.h"

#include "tables/table_open.h"

db_table_t *get_mesh_map_table(void)
{
	static db_table_t table;
	// Each entry ties a column constant to its stored name and type. Code that reads a row picks
	// values by the constant, so an entry and its constant must agree on the type.
	static const db_col_t cols[] = {
		{MAP_COL_SN, "sn", DB_COL_STR, 1, 32},
		{MAP_COL_MAC, "mac", DB_COL_STR, 0, 18},
		{MAP_COL_IP, "ip", DB_COL_STR, 0, 16},
		{MAP_COL_STATUS, "status", DB_COL_INT, 0, 0},
		{MAP_COL_NAME, "name", DB_COL_STR, 0, 50},
		{MAP_COL_REMARK, "remark", DB_COL_STR, 0, 60},
		{MAP_COL_VER, "ver", DB_COL_STR, 0, 30},
		{MAP_COL_LED, "led", DB_COL_INT, 0, 0},
		{MAP_COL_WIRED_MESH, "wired mesh", DB_COL_INT, 0, 0},
		{MAP_COL_UPTIME, "uptime", DB_COL_INT, 0, 0},
		{MAP_COL_SSID_ISO, "ssid iso", DB_COL_STR, 0, 512},
		{MAP_COL_24G_MAC, "24G mac", DB_COL_STR, 0, 145},
		{MAP_COL_5G1_MAC, "5G1 mac", DB_COL_STR, 0, 145},
		{MAP_COL_5G2_MAC, "5G2 mac", DB_COL_STR, 0, 145},
		{MAP_COL_24G_MESH_MAC, "24G mesh mac", DB_COL_STR, 0, 18},
		{MAP_COL_5G1_MESH_MAC, "5G1 mesh mac", DB_COL_STR, 0, 18},
		{MAP_COL_5G2_MESH_MAC, "5G2 mesh mac", DB_COL_STR, 0, 18},
		{MAP_COL_REMOTE_ADDR, "remote addr", DB_COL_STR, 0, 64},
		{MAP_COL_BIND_IP, "bind ip", DB_COL_STR, 0, 16},
		{MAP_COL_ENABLED_SSIDS, "map-ssids", DB_COL_STR, 0, 512},
		{MAP_COL_PHY_PORT_NUM, "phy port num", DB_COL_INT, 0, 0},
		{MAP_COL_LOCATION, "location", DB_COL_INT, 0, 0},
	};
	return table_open("mesh", &table, "map", TABLE_COLS(cols));
}
