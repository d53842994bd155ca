/*
 * Opens the "vlan" table and finds a VLAN's name in it by number.
 */
#include "tables/vlan.h"

#include <cstdlib>
#include <cstring>

#include "tables/table_open.h"

db_table_t *get_vlan_table(void)
{
	static db_table_t table;
	static const db_col_t cols[] = {
		{VLAN_COL_VID, "vid", DB_COL_INT, 1, 0},
		{VLAN_COL_NAME, "name", DB_COL_STR, 0, 100},
		{VLAN_COL_IP, "ip", DB_COL_STR, 0, 16},
		{VLAN_COL_MASK, "mask", DB_COL_STR, 0, 16},
		{VLAN_COL_WIRELESSNAMES, "ssid", DB_COL_STR, 0, 500},
		{VLAN_COL_PORTS, "lan_ports", DB_COL_STR, 0, 100},
		{VLAN_COL_REMARK, "remark", DB_COL_STR, 0, 100},
	};
	return table_open("default", &table, "vlan", TABLE_COLS(cols));
}

int vlan_vid_to_name(int vid, char *name)
{
	if (!name || !vid)
		return 0;
	db_table_t *tb = get_vlan_table();
	if (!tb)
		return 0;

	db_val_t key;
	key.i = vid;
	db_row_t *row = tb->find(tb, VLAN_COL_VID, key);
	if (!row)
		return 0;
	const char *found = row->values[VLAN_COL_NAME].s ? row->values[VLAN_COL_NAME].s : "";
	size_t n = strlen(found);
	if (n >= VLAN_NAME_SIZE) {
		n = VLAN_NAME_SIZE - 1;
		// Steps back to the start of a character. With a 3-byte one at bytes 399 to 401, n starts
		// at 400, a continuation byte, and stops at 399: the character is dropped whole.
		while (n > 0 && (static_cast<unsigned char>(found[n]) & 0xC0) == 0x80)
			n--;
	}
	memcpy(name, found, n);
	name[n] = '\0';
	// found may point into the row, so the copy has to come before this.
	free(row);
	return 1;
}
