/*
 * Which portal guards a guest: by the SSID of a wireless station, by the
 * VLAN of the bridge port of a wired one. Every guest's request asks, so
 * each thread keeps the table answers until their file takes a commit
 * (table_cache.h); the bridge port of a wired station is asked each time,
 * as the bridge learns it without any table.
 */
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "lychgate/core/rows.h"
#include "lychgate/core/repeat_limit.h"
#include "lychgate/core/table_cache.h"
#include "lychgate/core/trace.h"
#include "lychgate/portal/portal.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/mesh/sta.h"
#include "tables/portal.h"
#include "tables/vlan.h"

/* The lookup's traces, in whichever piece, are portal_find_auth_id's. */
#define STA_TRACE(fmt, ...) \
	ptrace_line("portal_find_auth_id", __LINE__, F_MAGENTA, "[%s] >>>> " fmt " <<<<", get_self_pname(), ##__VA_ARGS__)

namespace {

/* Far above the guests one device serves at once; a flood of strangers only refills it. */
constexpr size_t kept_answers = 1024;

/* A "mesh-sta" row as far as the lookup needs it. */
struct station {
	bool found = false;
	bool wireless = false;
	std::string name;	/* the SSID of a wireless station, the MAC of a wired one */
};

station read_station(db_table_t *sta_tb, const char *ip)
{
	station s;
	row_ptr sta(sta_tb->find(sta_tb, MESH_STA_COL_IP, str_val(ip)));
	if (!sta)
		return s;
	s.found = true;
	s.wireless = sta->values[MESH_STA_COL_FREQ_BAND].i != 0;
	s.name = col_text(sta.get(), s.wireless ? MESH_STA_COL_SSID : MESH_STA_COL_MAC);
	return s;
}

/*
 * The VLAN id of bridge port "vlan<id>": a sign, digits and whatever
 * follows them, as sscanf("vlan%d") took it, without its cost on every
 * request; an id past INT_MAX is none.
 */
bool vlan_port_id(const char *ifname, int *vid)
{
	if (strncmp(ifname, "vlan", 4) != 0)
		return false;
	const char *p = ifname + 4;
	bool negative = *p == '-';
	if (*p == '-' || *p == '+')
		p++;
	if (*p < '0' || *p > '9')
		return false;
	long v = 0;
	for (; *p >= '0' && *p <= '9' && v <= INT_MAX; p++)
		v = v * 10 + (*p - '0');
	if (v > INT_MAX)
		return false;
	*vid = static_cast<int>(negative ? -v : v);
	return true;
}

/* The name of VLAN `vid`, empty when none has it. */
const std::string &vlan_name(int vid)
{
	thread_local table_cache<std::string, int> names(kept_answers);
	db_table_t *vlan_tb = get_vlan_table();
	auto read = [vid] {
		char name[VLAN_NAME_SIZE] = "";
		vlan_vid_to_name(vid, name);
		return std::string(name);
	};
	thread_local std::string unkept;
	return vlan_tb ? names.get(vlan_tb, vid, read) : (unkept = read());
}

} // namespace

portal_station_t station_interface(const char *ip, std::string *name, std::string *missing, fdb_view view)
{
	thread_local table_cache<station> stations(kept_answers);
	db_table_t *sta_tb = get_mesh_sta_table();
	if (!sta_tb || !ip)
		return PORTAL_STA_UNKNOWN;

	const station &sta = stations.get(sta_tb, ip, [&] { return read_station(sta_tb, ip); });
	if (!sta.found) {
		*missing = "no sta found";
		return PORTAL_STA_UNKNOWN;
	}
	if (sta.wireless) {
		*name = sta.name;
		return PORTAL_STA_WIRELESS;
	}
	char ifname[64] = "";
	const char *mac = sta.name.c_str();
	if (!(view == fdb_view::exact ? get_ifname_by_mac(ifname, mac) : get_ifname_by_mac_recent(ifname, mac))) {
		*missing = std::string("not find mac ") + mac;
		return PORTAL_STA_UNKNOWN;
	}
	int vid = 0;
	if (!vlan_port_id(ifname, &vid)) {
		*missing = std::string("not find vlanid from '") + ifname + "'";
		return PORTAL_STA_NO_VLAN;
	}
	*name = vlan_name(vid);
	return PORTAL_STA_INTERFACE;
}

namespace {

/* The lookup's line on what it did not find, once a second for each subject (repeat_limit.h). */
void trace_missing(const std::string &subject, const std::string &missing)
{
	thread_local repeat_limit said(std::chrono::seconds(1), kept_answers);
	if (said.due(subject + " " + missing))
		STA_TRACE("%s", missing.c_str());
}

} // namespace

portal_station_t portal_station_interface(const char *ip, std::string *name, fdb_view view)
{
	std::string missing;
	portal_station_t how = station_interface(ip, name, &missing, view);
	if (!missing.empty())
		trace_missing(ip, missing);
	return how == PORTAL_STA_WIRELESS ? PORTAL_STA_INTERFACE : how;
}

int portal_interface_auth_id(const char *name)
{
	thread_local table_cache<std::optional<int>> ids(kept_answers);
	db_table_t *inf_tb = get_portal_interface_table();
	if (!inf_tb)
		return 0;
	std::optional<int> id = ids.get(inf_tb, name, [&]() -> std::optional<int> {
		row_ptr inf(inf_tb->find(inf_tb, PORTAL_INF_COL_INF, str_val(name)));
		if (!inf)
			return std::nullopt;
		return inf->values[PORTAL_INF_COL_AUTHID].i;
	});
	if (!id) {
		trace_missing("", std::string("not find authinf for '") + name + "'");
		return 0;
	}
	return *id;
}

int portal_find_auth_id(const char *ip, fdb_view view)
{
	/* its room kept from one request to the next */
	thread_local std::string inf_name;
	/* both tables, as before any lookup */
	if (!get_mesh_sta_table() || !get_portal_interface_table())
		return 0;
	if (portal_station_interface(ip, &inf_name, view) != PORTAL_STA_INTERFACE)
		return 0;
	return portal_interface_auth_id(inf_name.c_str());
}
