#include "gateway/websrv/portal.h"

#include <strings.h>

#include <cstdlib>
#include <memory>

#include "lychgate/sessions/sessions.h"
#include "tables/online.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"

namespace websrv {

namespace {

using row_ptr = std::unique_ptr<db_row_t, void (*)(void *)>;

std::string text(const db_row_t *row, int col)
{
	const char *s = row->values[col].s;
	return s ? s : "";
}

/* The title and welcome text of "portal-board" page `name`; nothing when there is none. */
void read_board(const std::string &name, Portal *p)
{
	db_table_t *boards = get_portal_board_table();
	if (name.empty() || !boards)
		return;
	db_val_t key{};
	key.s = const_cast<char *>(name.c_str());
	row_ptr board(boards->find(boards, PORTAL_COL_BORD_NAME, key), free);
	if (!board)
		return;
	p->title = text(board.get(), PORTAL_COL_AUTH_TITLE);
	p->welcome = text(board.get(), PORTAL_COL_BOARD_CONTENT);
}

} // namespace

Found find_portal(int id, Portal *p)
{
	*p = Portal{};
	p->id = id;
	db_table_t *tb = get_portal_auth_table();
	if (!tb)
		return Found::no_table;
	row_ptr row(tb->get(tb, id), free);
	if (!row)
		return Found::no_row;
	p->name = text(row.get(), PORTAL_COL_NAME);
	p->type = row->values[PORTAL_COL_AUTH_TYPE].i;
	read_board(text(row.get(), PORTAL_COL_PAGE_NAME), p);
	return Found::yes;
}

GuestSession session_of_guest(const std::string &ip, const std::string &mac)
{
	GuestSession s;
	db_table_t *online = get_auth_ol_table();
	if (!online || ip.empty() || mac.empty())
		return s;
	db_val_t key{};
	key.s = const_cast<char *>(ip.c_str());
	row_ptr user(online->find(online, AUTH_OL_COL_IP, key), free);
	if (!user || strcasecmp(text(user.get(), AUTH_OL_COL_MAC).c_str(), mac.c_str()) != 0)
		return s;
	s.online = true;
	s.portal_id = user->values[AUTH_OL_COL_WEB_AUTH_ID].i;
	s.seconds_left = session_seconds_left(user.get());
	s.mac = text(user.get(), AUTH_OL_COL_MAC);
	return s;
}

} // namespace websrv
