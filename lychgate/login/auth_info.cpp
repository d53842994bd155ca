#include "lychgate/login/login.h"
#include "lychgate/lychgate.h"

int parse_auth_info(char *string, auth_info_t *info)
{
	return read_auth_record(string, info) && get_portal_access_time(info->auth_id, &info->expire_time);
}
