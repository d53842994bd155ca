/*
 * The portal's events: logins from the portal pages passed on with their
 * login kind, through the guest's own portal only; temporary passes, the
 * kernel's offline reports, and the announcement of the portal address on
 * the LAN.
 */
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfm.h"
#include "evbus.h"
#include "lychgate/core/log.h"
#include "lychgate/core/payload.h"
#include "lychgate/login/login.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/portal_auth.h"

namespace {

void publish_text(const char *topic, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void publish_text(const char *topic, const char *fmt, ...)
{
	char buf[1024] = {0};
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	evbus_publish(topic, buf, strlen(buf) + 1);
}

const char *login_kind_word(web_auth_type_t kind)
{
	switch (kind) {
	case WEB_AUTH_TYPE_NO_PASSWORD:
		return "onekey";
	case WEB_AUTH_TYPE_SMS:
		return "sms";
	case WEB_AUTH_TYPE_EMAIL:
		return "email";
	default:
		return "Web";
	}
}

/*
 * The portal id that a guest sends picks the login kind and the access time,
 * so a login goes on only through the portal that guards the asking station
 * as the device knows it (its station row, SSID or VLAN); a station that no
 * portal guards logs in through none. Its IP is the web server's, taken from
 * the connection. A record that cannot be read goes on: the decision reads it
 * with the same parser and refuses it.
 */
bool through_guarding_portal(const char *record)
{
	auth_info_t info;
	if (!read_auth_record(record, &info, 0))
		return true;
	int guard = portal_find_auth_id(info.ip_str);
	if (guard && guard == info.auth_id)
		return true;
	if (guard)
		LG_ERROR("login of %s through portal %d refused: its station is guarded by portal %d", info.ip_str,
			 info.auth_id, guard);
	else
		LG_ERROR("login of %s through portal %d refused: no portal guards its station", info.ip_str,
			 info.auth_id);
	notify_login_result(AUTH_RES_PWD_ERR, &info);
	return false;
}

} // namespace

void portal_auth(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)len;
	const char *request = static_cast<const char *>(data);
	int portal_id;
	if (!read_login_portal_id(request, &portal_id)) {
		LG_ERROR("data %s", masked_login_request(request).c_str());
		portal_id = 0;
	}
	char record[1024] = {0};
	snprintf(record, sizeof(record), "%s~%s", login_kind_word(get_portal_auth_type(portal_id)), request);
	if (through_guarding_portal(record))
		evbus_publish("auth.request.auth", record, strlen(record) + 1);
}

void set_temp_pass_ip(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)len;
	kernel_add_portal_user_temp(static_cast<const char *>(data));
}

void del_online_by_kernel(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)len;
	const char *ip = static_cast<const char *>(data);
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "portal", "kernel offline ip: %s", ip);
	publish_text("auth.user.offline", "portal~XXX~XXX~%s", ip);
}

void portal_arping(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)data;
	(void)len;
	unsigned int addr = ifaddrs_get_interface_addr(PORTAL_ALIAS_IFNAME);
	if (prod_cfm_get_int_val("mesh.role") != MESH_ROLE_MPP || prod_cfm_get_int_val("mesh.mode") != MESH_MODE_ROUTER ||
	    !addr)
		return;
	char ip[INET_ADDRSTRLEN];
	inet_ntop(AF_INET, &addr, ip, sizeof(ip));
	doSystemCmd("arping -bUAc1 -Ibr0 -s%s 255.255.255.255 1>/dev/null &", ip);
}
