/*
 * The captive-portal API (RFC 8908): what the asking guest's own rows say.
 * A guest with an "auth-online" row, or one the white list lets through, is
 * not captive; a session says how long it has left and that it cannot be
 * extended. Any other guest is captive while the portal is on, and is given
 * its portal's page, over TLS as the RFC asks: the 443 page that guests'
 * HTTPS meets, which sends the browser on to the same page over http.
 * A guest whose SSID or VLAN no portal guards is not held back, nor is one
 * on a bridge port of no VLAN; one the mesh or the bridge does not know is
 * taken as captive, with no page to name, while the portal is on. An IPv6
 * guest is the station of its MAC (guest_ipv4()), so both stacks get one
 * answer; one of no known station is such an unknown one.
 */
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lychgate/core/json.h"
#include "lychgate/core/rows.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"
#include "lychgate/web/redirect.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/portal_auth.h"

namespace {

/* RFC 8910: a network that holds no one back says so, and clients skip their probes. */
constexpr const char *kUnrestricted = "urn:ietf:params:capport:unrestricted";

struct captive_state {
	bool captive = true;
	std::string portal_url;		/* "" when no portal page is known */
	bool session = false;		/* an "auth-online" row */
	long long seconds_left = -1;	/* -1: no time limit */
};

/* "https://" and the portal's first host name; "" when the setting is no DNS name. */
std::string portal_origin()
{
	char name[256];
	get_portal_host_name(0, name, sizeof(name));
	size_t len = strlen(name);
	if (len == 0 || len > 253 || name[0] == '.' || strstr(name, "..") ||
	    strspn(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") != len)
		return "";
	return std::string("https://") + name;
}

/* The portal row of id `id`; NULL when there is none. */
row_ptr portal_row(int id)
{
	db_table_t *portals = get_portal_auth_table();
	return row_ptr(id && portals ? portals->get(portals, id) : nullptr);
}

/* The login page of `portal`, as the redirect names it; "" without a usable host name. */
std::string portal_page_url(const db_row_t *portal)
{
	std::string origin = portal_origin();
	if (origin.empty())
		return "";
	auto kind = static_cast<web_auth_type_t>(portal->values[PORTAL_COL_AUTH_TYPE].i);
	return origin + "/" + get_portal_rd_url(kind) + "?ID=" + std::to_string(portal->id);
}

captive_state state_of(const char *ip)
{
	captive_state st;
	if (!portal_is_enable()) {
		st.captive = false;
		return st;
	}
	guest_session guest = session_of(ip);
	int portal_id = guest.portal_id;
	std::string inf;
	portal_station_t where = portal_station_interface(ip, &inf);
	if (!portal_id && where == PORTAL_STA_INTERFACE)
		portal_id = portal_interface_auth_id(inf.c_str());
	row_ptr portal = portal_row(portal_id);
	if (portal)
		st.portal_url = portal_page_url(portal.get());
	if (guest.online) {
		st.captive = false;
		st.session = true;
		st.seconds_left = guest.seconds_left;
	} else {
		bool held = portal || where == PORTAL_STA_UNKNOWN;
		st.captive = held && !guest.white_listed;
	}
	return st;
}

/* The RFC 8908 object: the session's members only beside a session. */
std::string state_json(const captive_state &st)
{
	json_ptr obj(cJSON_CreateObject(), cJSON_Delete);
	if (!obj)
		throw std::bad_alloc();
	cJSON_AddBoolToObject(obj.get(), "captive", st.captive);
	if (!st.portal_url.empty())
		cJSON_AddStringToObject(obj.get(), "user-portal-url", st.portal_url.c_str());
	if (st.session) {
		if (st.seconds_left >= 0)
			cJSON_AddNumberToObject(obj.get(), "seconds-remaining", static_cast<double>(st.seconds_left));
		cJSON_AddBoolToObject(obj.get(), "can-extend-session", false);
	}
	std::unique_ptr<char, decltype(&free)> text(cJSON_PrintUnformatted(obj.get()), free);
	if (!text)
		throw std::bad_alloc();
	return text.get();
}

void send_response(https_conn_t *peer, const std::string &response)
{
	if (get_dbg_level("portal") > 3)
		prod_hexdump("sending", response.data(), static_cast<unsigned int>(response.size()));
	https_send(peer, response.data(), static_cast<int>(response.size()));
}

void answer(https_conn_t *peer, const https_req_t *req)
{
	if (!req->method || strcmp(req->method, "GET") != 0) {
		send_response(peer, "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\n\r\n");
		return;
	}
	char ip[INET_ADDRSTRLEN];
	captive_state st;
	if (guest_ipv4(peer, ip))
		st = state_of(ip);
	else
		st.captive = portal_is_enable() != 0;	/* a station nobody knows */
	std::string body = state_json(st);
	send_response(peer, "HTTP/1.1 200 OK\r\nContent-Type: application/captive+json\r\nCache-Control: private\r\n"
			    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

} // namespace

int captive_api_wanted(const https_req_t *req)
{
	if (!req || !req->url)
		return 0;
	size_t path_len = strcspn(req->url, "?");
	return path_len == strlen(CAPTIVE_API_PATH) && strncmp(req->url, CAPTIVE_API_PATH, path_len) == 0;
}

void captive_api_answer(https_conn_t *peer, https_req_t *req)
{
	if (!peer || !req)
		return;
	try {
		answer(peer, req);
	} catch (const std::bad_alloc &) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "out of memory");
	}
}

void captive_api_announce(int portal_on)
{
	if (!portal_on) {
		set_dhcp_captive_portal(kUnrestricted);
		return;
	}
	std::string origin = portal_origin();
	set_dhcp_captive_portal(origin.empty() ? nullptr : (origin + CAPTIVE_API_PATH).c_str());
}
