/* "vlan": the VLANs of the VLAN manager, read only. VLAN <vid> is the interface "vlan<vid>". */
#ifndef TABLES_VLAN_H
#define TABLES_VLAN_H

#include "dbapi_table.h"

enum {
	VLAN_COL_VID = 0,
	VLAN_COL_NAME,
	VLAN_COL_IP,
	VLAN_COL_MASK,
	VLAN_COL_WIRELESSNAMES,
	VLAN_COL_PORTS,
	VLAN_COL_REMARK,
	VLAN_COL_NUM,
};

/* Size of a buffer that holds any VLAN name: 100 characters of up to 4 bytes. */
#define VLAN_NAME_SIZE (100 * 4 + 1)

db_table_t *get_vlan_table(void);

/*
 * Copies the name of VLAN `vid` into `name` (VLAN_NAME_SIZE bytes; a longer
 * one, stored so by another service, is cut between characters). 1 when
 * found; 0 otherwise, `name` untouched.
 */
int vlan_vid_to_name(int vid, char *name);

#endif
