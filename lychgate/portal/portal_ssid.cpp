/* Portals whose SSIDs no mesh node offers any more are deleted. */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfm.h"
#include "lychgate/core/rows.h"
#include "lychgate/portal/portal.h"
#include "prod_common_debug.h"
#include "tables/mesh/map.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"

namespace {

constexpr size_t kSsidsPerNode = 512;

void log_failure()
{
	int err = errno;
	prod_debug("ssid_change_to_portal", __LINE__, PROD_DBG_ERROR, "portal",
		   "Failed(%d) to ssid_change_to_portal fail, %s.", err, strerror(err));
}

/*
 * 0x01 and then every node's "map-ssids", each SSID of which ends in 0x01,
 * cut at 512 bytes a node (the byte 0x01 and the terminating zero included).
 */
std::string enabled_ssids(table_result &nodes)
{
	size_t room = static_cast<size_t>(nodes.res()->row_num) * kSsidsPerNode;
	std::string list = "\x01";
	nodes.each([&](db_row_t *node) {
		const char *ssids = col_text(node, MAP_COL_ENABLED_SSIDS);
		if (ssids[0] && list.size() + 1 < room)
			list.append(ssids, std::min(strlen(ssids), room - 1 - list.size()));
	});
	return list;
}

bool ssid_is_enabled(const std::string &list, const char *ssid)
{
	char pattern[64];
	snprintf(pattern, sizeof(pattern), "\x01%s\x01", ssid);
	return list.find(pattern) != std::string::npos;
}

} // namespace

void ssid_change_to_portal(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)data;
	(void)len;
	db_table_t *map = get_mesh_map_table();
	db_table_t *auths = get_portal_auth_table();
	db_table_t *infs = get_portal_interface_table();
	if (!map || !auths || !infs) {
		log_failure();
		return;
	}
	/* a table without rows ends the walk as a failed query does */
	table_result nodes, portals, rows;
	if (!nodes.take_rows(map->all(map, nodes.res())) || !portals.take_rows(auths->all(auths, portals.res())) ||
	    !rows.take_rows(infs->all(infs, rows.res()))) {
		log_failure();
		return;
	}
	std::string list = enabled_ssids(nodes);

	int changes = 0;
	portals.each([&](db_row_t *portal) {
		rows.each([&](db_row_t *row) {
			if (row->values[PORTAL_INF_COL_AUTHID].i != portal->id ||
			    row->values[PORTAL_INF_COL_WIRELESS].i == 0 ||
			    ssid_is_enabled(list, col_text(row, PORTAL_INF_COL_INF)))
				return;
			if (!prod_cfm_get_int_val("portal.auth.init") && !auths->del(auths, portal->id)) {
				int err = errno;
				prod_debug("ssid_change_to_portal", __LINE__, PROD_DBG_ERROR, "portal",
					   "Failed(%d) to del portal table id %d fail, %s.", err, portal->id,
					   strerror(err));
			}
			changes++;
		});
	});
	if (changes)
		portal_rule_change(nullptr, nullptr, 0);
}
