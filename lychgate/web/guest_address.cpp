/*
 * The IPv4 address a guest's rows are kept under, for a peer of either
 * stack. An IPv6 peer is the station whose "mesh-sta" row has the MAC that
 * the neighbour table gave for its address when it connected; its rows are
 * then those of the station's IPv4 address, so both stacks get one answer.
 * No MAC, or no station of it: no address, as for a station nobody knows.
 */
#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <string>

#include "lychgate/core/rows.h"
#include "lychgate/core/table_cache.h"
#include "lychgate/web/redirect.h"
#include "tables/mesh/sta.h"

namespace {

/* The IPv4 address of the station with `mac`, "" when none; it holds until the next call. */
const std::string &station_ip(const char *text)
{
	thread_local table_cache<std::string> ips(1024);
	/* the key's room kept from one request to the next */
	thread_local std::string mac;
	static const std::string none;
	db_table_t *stations = get_mesh_sta_table();
	if (!stations)
		return none;
	mac.assign(text);
	return ips.get(stations, mac, [&] {
		/* the DHCP server writes MACs in lower case; another writer may not */
		row_ptr sta(stations->find(stations, MESH_STA_COL_MAC, str_val(mac.c_str())));
		if (!sta) {
			std::string upper = mac;
			for (char &c : upper)
				c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
			sta.reset(stations->find(stations, MESH_STA_COL_MAC, str_val(upper.c_str())));
		}
		std::string ip = sta ? col_text(sta.get(), MESH_STA_COL_IP) : "";
		in_addr a;
		return inet_pton(AF_INET, ip.c_str(), &a) == 1 ? ip : std::string();
	});
}

/* inet_ntop's dotted quad, without the printf it costs on every request. */
void format_ipv4(const in_addr &addr, char ip[INET_ADDRSTRLEN])
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(&addr.s_addr);
	char *at = ip;
	for (int i = 0; i < 4; i++) {
		unsigned v = b[i];
		if (v >= 100)
			*at++ = static_cast<char>('0' + v / 100);
		if (v >= 10)
			*at++ = static_cast<char>('0' + v / 10 % 10);
		*at++ = static_cast<char>('0' + v % 10);
		*at++ = i < 3 ? '.' : '\0';
	}
}

} // namespace

bool guest_ipv4(const https_conn_t *peer, char ip[INET_ADDRSTRLEN])
{
	ip[0] = '\0';
	if (peer->addr.sin_family == AF_INET) {
		format_ipv4(peer->addr.sin_addr, ip);
		return true;
	}
	if (peer->addr6.sin6_family != AF_INET6 || !peer->mac[0])
		return false;
	const std::string &found = station_ip(peer->mac);
	if (found.empty() || found.size() >= INET_ADDRSTRLEN)
		return false;
	memcpy(ip, found.c_str(), found.size() + 1);
	return true;
}
