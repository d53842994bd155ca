#include "gateway/websrv/portal.h"

#include <cstdlib>
#include <memory>

#include "tables/portal_auth.h"

namespace websrv {

Found find_portal(int id, Portal *p)
{
	*p = Portal{};
	p->id = id;
	db_table_t *tb = get_portal_auth_table();
	if (!tb)
		return Found::no_table;
	std::unique_ptr<db_row_t, void (*)(void *)> row(tb->get(tb, id), free);
	if (!row)
		return Found::no_row;
	const char *name = row->values[PORTAL_COL_NAME].s;
	p->name = name ? name : "";
	p->type = row->values[PORTAL_COL_AUTH_TYPE].i;
	return Found::yes;
}

} // namespace websrv
