/*
 * Opens the "mesh-sta" table in /var/mesh.db, keyed in code by the header's column constants. The
 * soak driver fills it through this same accessor, one row per guest.
 */
#include "tables/mesh/sta.h"

#include "tables/table_open.h"

db_table_t *get_mesh_sta_table(void)
{
	static db_table_t table;
	static const db_col_t cols[] = {
		{MESH_STA_COL_MAC, "mac", DB_COL_STR, 1, 18},
		{MESH_STA_COL_IP, "ip", DB_COL_STR, 0, 16},
		{MESH_STA_COL_HOSTNAME, "hostname", DB_COL_STR, 0, 64},
		{MESH_STA_COL_MAP, "map", DB_COL_STR, 0, 32},
		{MESH_STA_COL_FREQ_BAND, "freq band", DB_COL_INT, 0, 0},
		{MESH_STA_COL_SSID, "ssid", DB_COL_STR, 0, 33},
		{MESH_STA_COL_LAST_UPD, "last update", DB_COL_INT, 0, 0},
		{MESH_STA_COL_RSSI, "rssi", DB_COL_STR, 0, 8},
		{MESH_STA_COL_IFNAME, "ifname", DB_COL_STR, 0, 8},
	};
	return table_open("/var/mesh.db", &table, "mesh-sta", TABLE_COLS(cols));
}
