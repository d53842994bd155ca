#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "evbus.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/codes/email/email.h"
#include "lychgate/codes/sms/sms.h"
#include "lychgate/core/log.h"
#include "lychgate/core/status.h"
#include "lychgate/core/rows.h"
#include "lychgate/login/login.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"
#include "tables/vlan.h"

namespace {

// An IPv4 text as a number in host byte order.
bool host_order_addr(const char *text, unsigned int *addr)
{
	struct in_addr a;
	if (inet_pton(AF_INET, text, &a) != 1)
		return false;
	*addr = ntohl(a.s_addr);
	return true;
}

// Decides the login once the request is parsed and its IP is not online.
auth_res_type_t decide(auth_info_t *info)
{
	const char *type = info->type;
	if (strcmp(type, "wewifi") == 0 || strcmp(type, "onekey") == 0) {
		if (strcmp(type, "onekey") == 0)
			snprintf(info->type, sizeof(info->type), "%s", "Web");
		info->username[0] = '\0';
		info->password[0] = '\0';
		return AUTH_RES_OK;
	}
	if (strcmp(type, "sms") == 0) {
		snprintf(info->type, sizeof(info->type), "%s", "Web");
		int checked = check_phone_code(info);
		if (checked <= 0)
			return checked < 0 ? AUTH_RES_INTERNEL : AUTH_RES_VERIFY_CODE_ERR;
		LG_DEBUG("Kick old user `%s` for new auth request", info->username);
		kick_by_username(info->username);
		return AUTH_RES_OK;
	}
	if (strcmp(type, "email") == 0) {
		snprintf(info->type, sizeof(info->type), "%s", "Web");
		return check_mail_code(info);
	}
	return check_acct_pwd(info);
}

// The online row of an accepted login, and what the kernel and the modules are told.
auth_res_type_t admit(const auth_info_t *info)
{
	char ifname[16];
	guess_ifname_by_ip(info->ip_bin, ifname, sizeof(ifname));

	db_val_t values[OL_COL_NUM];
	memset(values, 0, sizeof(values));
	values[AUTH_OL_COL_TYPE] = str_val(info->type);
	values[AUTH_OL_COL_USER_ID] = int_val(info->acct ? info->acct->id : 0);
	values[AUTH_OL_COL_USERNAME] = str_val(info->username);
	values[AUTH_OL_COL_MAC] = str_val(info->mac_str);
	values[AUTH_OL_COL_IP] = str_val(info->ip_str);
	values[AUTH_OL_COL_INTF] = str_val(ifname);
	values[AUTH_OL_COL_START_TIME] = str_val(get_datetime_str());
	values[AUTH_OL_COL_LAST_CHECK] = int_val(static_cast<int>(get_sys_uptime()));
	values[AUTH_OL_COL_PPP_NOTIFY] = int_val(0);
	values[AUTH_OL_COL_WEB_AUTH_ID] = int_val(info->auth_id);
	// The kernel lets through only what the table holds: a session without
	// a row would escape every kick and every count.
	int row = g_online_tb->add(g_online_tb, values);
	if (!row) {
		LG_ERROR("Failed to store online user %s/%s: not authorised", info->ip_str, info->mac_str);
		return AUTH_RES_INTERNEL;
	}
	// The pair the guest logged in with, not whatever the neighbour table says
	// now; a row the module does not hold would answer every retry with "online".
	if (kernel_add_portal_user(info->ip_str, info->mac_str, info->expire_time) != 0 && module_guards()) {
		LG_ERROR("Module did not take online user %s/%s: login undone", info->ip_str, info->mac_str);
		if (!g_online_tb->del(g_online_tb, row))
			LG_ERROR("Failed to remove online user %s/%s", info->ip_str, info->mac_str);
		return AUTH_RES_INTERNEL;
	}
	if (info->acct) {
		const db_val_t *acct = info->acct->values;
		set_qos_by_mac(info->mac_str, acct[AUTH_ACCT_COL_UP_SPEED].i, acct[AUTH_ACCT_COL_DOWN_SPEED].i);
		add_conn_limit(info->ip_str, acct[AUTH_ACCT_COL_CONNECT_LIMIT].i);
	}
	return AUTH_RES_OK;
}

} // namespace

// The requester's text goes into the URL percent-encoded, so it adds no query parameter.
void notify_login_result(int result, const auth_info_t *info)
{
	char *extra = url_encode(info->extra_info);
	notify_auth_result("portal.auth.result", result, extra ? extra : "", info->auth_id);
	free(extra);
}

int check_password(auth_info_t *info)
{
	db_row_t *acct = cached_acct_by_name(info->username);
	if (!acct || strcmp(col_text(acct, AUTH_ACCT_COL_PASSWORD), info->password) != 0)
		return 0;
	info->acct = acct;
	return 1;
}

auth_res_type_t check_acct_pwd(auth_info_t *info)
{
	if (!check_password(info)) {
		LG_DEBUG("password is mismatched");
		return AUTH_RES_PWD_ERR;
	}
	if (auth_acct_is_expired(info->acct->values)) {
		LG_DEBUG("user %s is expired", info->username);
		return AUTH_RES_EXPIRED;
	}
	if (acct_reaches_online_limit(info->acct)) {
		LG_DEBUG("user %s reaches online limit", info->username);
		return AUTH_RES_REACH_OL_LIMIT;
	}
	return AUTH_RES_OK;
}

int user_is_online(const char *ip)
{
	return g_online_tb->count_by(g_online_tb, AUTH_OL_COL_IP, str_val(ip));
}

void guess_ifname_by_ip(int ip, char *ifname, int ifname_size)
{
	ifname[0] = '\0';
	unsigned int addr = static_cast<unsigned int>(ip);
	db_table_t *vlans = get_vlan_table();
	table_result rows;
	if (vlans)
		rows.take(vlans->all(vlans, rows.res()));
	rows.each([&](db_row_t *row) {
		unsigned int vlan_ip, mask;
		if (ifname[0] || !host_order_addr(col_text(row, VLAN_COL_IP), &vlan_ip) ||
		    !host_order_addr(col_text(row, VLAN_COL_MASK), &mask))
			return;
		if ((addr & mask) == (vlan_ip & mask))
			snprintf(ifname, static_cast<size_t>(ifname_size), "vlan%d", row->values[VLAN_COL_VID].i);
	});
	if (!ifname[0])
		snprintf(ifname, static_cast<size_t>(ifname_size), "%s", "br0");
}

void req_auth(const char *topic, void *data, unsigned int len)
{
	mesh_sync_msg(topic, data, len);

	char *record = data ? static_cast<char *>(data) : const_cast<char *>("");
	auth_info_t info;
	auth_res_type_t result;
	if (!parse_auth_info(record, &info)) {
		LG_ERROR("invalid auth info: %s", masked_auth_record(record).c_str());
		result = AUTH_RES_PWD_ERR;
	} else if (user_is_online(info.ip_str)) {
		LG_DEBUG("ip %s is online", info.ip_str);
		result = AUTH_RES_ONLINE;
	} else {
		result = decide(&info);
		if (result == AUTH_RES_OK)
			result = admit(&info);
		if (result == AUTH_RES_OK)
			status_count(STATUS_LOGINS);
	}
	LG_DEBUG("auth result = %d", result);
	notify_login_result(result, &info);
	sync_online_table();
}
