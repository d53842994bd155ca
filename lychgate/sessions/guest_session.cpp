/*
 * What the tables say of the guest at an address, for the 443 server's
 * thread: its session, else whether the white list lets it through. Reads
 * only, through the handles of its own thread.
 */
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "lychgate/core/rows.h"
#include "lychgate/sessions/sessions.h"
#include "tables/mesh/sta.h"
#include "tables/online.h"
#include "tables/white.h"

namespace {

/* The MAC the mesh saw at `ip`, as it wrote it; "" when none. */
std::string station_mac(const char *ip)
{
	db_table_t *stations = get_mesh_sta_table();
	row_ptr sta(stations ? stations->find(stations, MESH_STA_COL_IP, str_val(ip)) : nullptr);
	return sta ? col_text(sta.get(), MESH_STA_COL_MAC) : "";
}

/* Whether an enabled white-list entry lets `ip` through: its address, its MAC or a client name of its MAC. */
bool white_listed(const char *ip)
{
	std::vector<std::string> ips, macs;
	if (!white_list_addresses(get_auth_white_table(), ips, macs))
		return false;
	for (const auto &a : ips)
		if (a == ip)
			return true;
	std::string mac = station_mac(ip);
	for (const auto &m : macs)
		if (!mac.empty() && strcasecmp(m.c_str(), mac.c_str()) == 0)
			return true;
	return false;
}

} // namespace

guest_session session_of(const char *ip)
{
	guest_session s;
	db_table_t *online = get_auth_ol_table();
	row_ptr user(online ? online->find(online, AUTH_OL_COL_IP, str_val(ip)) : nullptr);
	if (user) {
		s.online = true;
		s.portal_id = user->values[AUTH_OL_COL_WEB_AUTH_ID].i;
		s.seconds_left = session_seconds_left(user.get());
	} else {
		s.white_listed = white_listed(ip);
	}
	return s;
}
