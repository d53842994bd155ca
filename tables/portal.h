/* "portal-interface" (which portal guards which SSID or VLAN) and "portal-board" (the pages). */
#ifndef TABLES_PORTAL_H
#define TABLES_PORTAL_H

#include "dbapi_table.h"

enum {
	PORTAL_INF_COL_INF = 0,		/* an SSID when wireless, else a VLAN name */
	PORTAL_INF_COL_WIRELESS,
	PORTAL_INF_COL_AUTHID,		/* row id of the "portal-auth" row */
	PORTAL_INF_COL_NUM,
};

enum {
	PORTAL_COL_BORD_NAME = 0,
	PORTAL_COL_AUTH_TITLE,
	PORTAL_COL_PIC_LINK1,
	PORTAL_COL_PIC_LINK2,
	PORTAL_COL_PIC_LINK3,
	PORTAL_COL_REDIRECT_TYPE,
	PORTAL_COL_REDIRECT_URL,
	PORTAL_COL_BOARD_CONTENT,
	PORTAL_COL_BOARD_NUM,
};

/* Where the web server keeps the uploaded portal pictures. */
#define PORTAL_PIC_DIR "/cfg/webpush"

db_table_t *get_portal_interface_table(void);
db_table_t *get_portal_board_table(void);

/*
 * Non-zero when an uploaded picture exists: for `type` 1 the logo of page
 * `id` ("webAuthLogo<id>.jpg"), otherwise its picture `num`
 * ("webAuthPic<id><num>.jpg").
 */
int pic_is_exit(int type, int id, int num);

#endif
