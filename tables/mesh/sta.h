/* "mesh-sta": stations seen by the mesh, read only. A non-zero "freq band" is a wireless station on "ssid". */
#ifndef TABLES_MESH_STA_H
#define TABLES_MESH_STA_H

#include "dbapi_table.h"

enum {
	MESH_STA_COL_MAC = 0,
	MESH_STA_COL_IP,
	MESH_STA_COL_HOSTNAME,
	MESH_STA_COL_MAP,
	MESH_STA_COL_FREQ_BAND,
	MESH_STA_COL_SSID,
	MESH_STA_COL_LAST_UPD,
	MESH_STA_COL_RSSI,
	MESH_STA_COL_IFNAME,
	MESH_STA_COL_NUM,
};

db_table_t *get_mesh_sta_table(void);

#endif
