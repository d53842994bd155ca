#include <climits>

#include "lychgate/core/rows.h"
#include "lychgate/login/login.h"
#include "lychgate/lychgate.h"
#include "tables/portal_auth.h"

int get_portal_access_time(int auth_id, int *seconds)
{
	db_table_t *portals = get_portal_auth_table();
	if (!portals)
		return 0;
	row_ptr portal(portals->get(portals, auth_id));
	if (!portal)
		return 0;
	long long s = static_cast<long long>(portal->values[PORTAL_COL_EXPIRE_TIME].i) * 3600;
	*seconds = static_cast<int>(s > INT_MAX ? INT_MAX : s);
	return 1;
}

int parse_auth_info(char *string, auth_info_t *info)
{
	return read_auth_record(string, info) && get_portal_access_time(info->auth_id, &info->expire_time);
}
