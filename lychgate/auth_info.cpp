#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "lychgate/log.h"
#include "lychgate/lychgate.h"
#include "lychgate/rows.h"
#include "sysutil.h"
#include "tables/portal_auth.h"

namespace {

// The record with its third field, the password or code, hidden.
std::string masked_record(const char *record)
{
	std::string text = record;
	size_t first = text.find('~');
	if (first == std::string::npos)
		return text;
	size_t second = text.find('~', first + 1);
	if (second == std::string::npos)
		return text;
	size_t third = text.find('~', second + 1);
	text.replace(second + 1, (third == std::string::npos ? text.size() : third) - second - 1, "***");
	return text;
}

} // namespace

int parse_auth_info(char *string, auth_info_t *info)
{
	memset(info, 0, sizeof(*info));
	if (!string)
		return 0;

	if (sscanf(string, "%14[^~]~%32[^~]~%32[^~]~%17[^~]~%15[^~]~%99[^~]~%d", info->type, info->username,
		   info->password, info->mac_str, info->ip_str, info->extra_info, &info->auth_id) < 7) {
		LG_ERROR("sscanf data: %s", masked_record(string).c_str());
		return 0;
	}
	info->ip_bin = static_cast<int>(ntohl(inet_addr(info->ip_str)));
	if (!mac_str_to_bin(info->mac_str, info->mac_bin))
		return 0;
	str_to_upper(info->mac_str);

	db_table_t *portals = get_portal_auth_table();
	if (!portals)
		return 0;
	row_ptr portal(portals->get(portals, info->auth_id));
	if (!portal)
		return 0;
	long long seconds = static_cast<long long>(portal->values[PORTAL_COL_EXPIRE_TIME].i) * 3600;
	info->expire_time = static_cast<int>(seconds > INT_MAX ? INT_MAX : seconds);
	return 1;
}
