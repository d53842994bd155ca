/*
 * Opens the two portal tables of the "default" database, one for which interface belongs to which
 * portal and one for the pages, and checks for uploaded pictures. The picture check builds a file
 * name from its arguments and does not consult either table.
 */
#include "tables/portal.h"

#include <cstdio>

#include "sysutil.h"
#include "tables/table_open.h"

db_table_t *get_portal_interface_table(void)
{
	static db_table_t table;
	static const db_col_t cols[] = {
		{PORTAL_INF_COL_INF, "interface", DB_COL_STR, 0, 256},
		{PORTAL_INF_COL_WIRELESS, "wireless", DB_COL_INT, 0, 0},
		{PORTAL_INF_COL_AUTHID, "authid", DB_COL_INT, 0, 0},
	};
	return table_open("default", &table, "portal-interface", TABLE_COLS(cols));
}

db_table_t *get_portal_board_table(void)
{
	// Each accessor has its own static descriptor, so the two tables do not overwrite each
	// other's.
	static db_table_t table;
	// The picture, redirect and content columns are one longer than name and title.
	static const db_col_t cols[] = {
		{PORTAL_COL_BORD_NAME, "name", DB_COL_STR, 1, 256},
		{PORTAL_COL_AUTH_TITLE, "title", DB_COL_STR, 0, 256},
		{PORTAL_COL_PIC_LINK1, "pic-link1", DB_COL_STR, 0, 257},
		{PORTAL_COL_PIC_LINK2, "pic-link2", DB_COL_STR, 0, 257},
		{PORTAL_COL_PIC_LINK3, "pic-link3", DB_COL_STR, 0, 257},
		{PORTAL_COL_REDIRECT_TYPE, "redirect-type", DB_COL_INT, 0, 0},
		{PORTAL_COL_REDIRECT_URL, "redirect-url", DB_COL_STR, 0, 257},
		{PORTAL_COL_BOARD_CONTENT, "content", DB_COL_STR, 0, 257},
	};
	return table_open("default", &table, "portal-board", TABLE_COLS(cols));
}

int pic_is_exit(int type, int id, int num)
{
	char path[256];

	// Type 1 with id 3 looks for webAuthLogo3.jpg and ignores num; another type with id 3 and num
	// 2 looks for webAuthPic32.jpg.
	if (type == 1)
		snprintf(path, sizeof(path), "%s/webAuthLogo%d.jpg", PORTAL_PIC_DIR, id);
	else
		snprintf(path, sizeof(path), "%s/webAuthPic%d%d.jpg", PORTAL_PIC_DIR, id, num);
	return file_check_exist_or_not(path);
}
