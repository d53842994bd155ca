#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfm.h"
#include "fw_root.h"
#include "lychgate/core/main.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"

namespace {

template <size_t N>
void read_lang_setting(const char *cn_key, const char *en_key, char (&buf)[N])
{
	GetValue(lang_is_cn() ? cn_key : en_key, buf);
}

bool text_equals(const char *stored, const char *wanted)
{
	return strcmp(stored ? stored : "", wanted) == 0;
}

// Page 1's uploaded pictures take the names the picture check expects for it.
void rename_default_pictures()
{
	static const char *const renames[][2] = {
		{PORTAL_PIC_DIR "/webAuthLogo.jpg", PORTAL_PIC_DIR "/webAuthLogo1.jpg"},
		{PORTAL_PIC_DIR "/webAuthPic1.jpg", PORTAL_PIC_DIR "/webAuthPic11.jpg"},
	};
	for (const auto &r : renames) {
		std::string from = fw_path(r[0]), to = fw_path(r[1]);
		rename(from.c_str(), to.c_str());	// a missing picture is no error
	}
}

} // namespace

void init_portal_auth(void)
{
	db_table_t *tb = get_portal_auth_table();
	if (!tb) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", "get_portal_auth_table err !");
		return;
	}

	char page_name[128] = "";
	read_lang_setting("portal.pagename.cn", "portal.pagename.en", page_name);

	if (tb->count(tb) == 0) {
		db_val_t values[PORTAL_COL_NUM];
		memset(values, 0, sizeof(values));
		values[PORTAL_COL_AUTH_TYPE].i = WEB_AUTH_TYPE_NO_PASSWORD;
		values[PORTAL_COL_PAGE_NAME].s = page_name;
		values[PORTAL_COL_EXPIRE_TIME].i = 24;
		if (!tb->add(tb, values))
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", "add default portal failed!");
		return;
	}

	db_row_t *row = tb->get(tb, 1);
	if (!row)
		return;
	if (!text_equals(row->values[PORTAL_COL_PAGE_NAME].s, page_name)) {
		row->values[PORTAL_COL_PAGE_NAME].s = page_name;
		tb->update_row(tb, row);
	}
	free(row);
}

void init_portal_board(void)
{
	db_table_t *tb = get_portal_board_table();
	if (!tb) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", "get_portal_board_table err !");
		return;
	}

	char name[64] = "", title[64] = "";
	read_lang_setting("portal.pagename.cn", "portal.pagename.en", name);
	read_lang_setting("portal.pagetitle.cn", "portal.pagetitle.en", title);

	if (tb->count(tb) == 0) {
		db_val_t values[PORTAL_COL_BOARD_NUM];
		memset(values, 0, sizeof(values));
		values[PORTAL_COL_BORD_NAME].s = name;
		values[PORTAL_COL_AUTH_TITLE].s = title;
		values[PORTAL_COL_REDIRECT_TYPE].i = 1;
		if (!tb->add(tb, values)) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", "init_portal_board failed!");
			return;
		}
		rename_default_pictures();
		return;
	}

	db_row_t *row = tb->get(tb, 1);
	if (!row)
		return;
	if (!text_equals(row->values[PORTAL_COL_BORD_NAME].s, name) ||
	    !text_equals(row->values[PORTAL_COL_AUTH_TITLE].s, title)) {
		row->values[PORTAL_COL_BORD_NAME].s = name;
		row->values[PORTAL_COL_AUTH_TITLE].s = title;
		tb->update_row(tb, row);
	}
	free(row);
}
