/* Control messages to the kernel portal module; each built, sent and freed here. */
#include "lychgate/portal/portal.h"

#include <cerrno>

#include "km_portal.h"
#include "lychgate/core/json.h"
#include "prod_common_debug.h"

namespace {

/* Sends the message after its trace. */
int send_json(int (*op)(cJSON *), cJSON *msg, const char *func, int line)
{
	ptrace_json(func, line, msg);
	return op(msg);
}
#define SEND_JSON(op, msg) send_json((op), (msg), __func__, __LINE__)

/* The MAC and IP lists: one clear request, then one add request per entry. */
void upd_white_list(const char *kind, const char *const *entries, int num, const char *func)
{
	cJSON *msg = cJSON_CreateObject();
	cJSON *type = cJSON_CreateArray();
	cJSON *list = cJSON_CreateArray();
	if (!msg || !type || !list) {
		prod_debug(func, __LINE__, PROD_DBG_ERROR, "lychgate", "Failed to create json");
		cJSON_Delete(msg);
		cJSON_Delete(type);
		cJSON_Delete(list);
		return;
	}
	cJSON_AddStringToArray(type, kind);
	cJSON_AddItemToObject(msg, "Type", type);
	cJSON_AddItemToObject(msg, kind, list);

	/* traced, like the log lines, under the operation the caller called */
	if (send_json(km_portal_clear_white_list, msg, func, __LINE__))
		prod_debug(func, __LINE__, PROD_DBG_ERROR, "lychgate", "km_portal_clear_white_list failed!");

	if (num > 0) {
		prod_debug(func, __LINE__, PROD_DBG_DEBUG, "lychgate", "update white (num=%d)", num);
		for (int i = 0; i < num; i++) {
			cJSON *entry = cJSON_AddStringToArray(list, entries[i]);
			if (send_json(km_portal_add_white_list, msg, func, __LINE__))
				prod_debug(func, __LINE__, PROD_DBG_ERROR, "lychgate",
					   "km_portal_add_white_list failed!");
			if (entry)
				cJSON_Delete(cJSON_DetachItemViaPointer(list, entry));
		}
	}
	cJSON_Delete(msg);
}

/* A user message, "Ip" then "Temp"; NULL, logged under `module`, when it cannot be made. */
cJSON *user_message(const char *func, const char *module, const char *ip, bool temp)
{
	cJSON *msg = cJSON_CreateObject();
	if (!msg) {
		prod_debug(func, __LINE__, PROD_DBG_ERROR, module, "Failed to create json");
		return nullptr;
	}
	cJSON_AddStringToObject(msg, "Ip", ip);
	cJSON_AddBoolToObject(msg, "Temp", temp);
	return msg;
}

} // namespace

void kernel_upd_white_mac(const char *const *macs, int num)
{
	upd_white_list("Mac", macs, num, __func__);
}

void kernel_upd_white_ip(const char *const *ips, int num)
{
	upd_white_list("Ip", ips, num, __func__);
}

int kernel_add_portal_user(const char *ip, const char *mac, int expire_time)
{
	cJSON *msg = user_message(__func__, "lychgate", ip, false);
	if (!msg)
		return -1;
	cJSON_AddNumberToObject(msg, "ExpireTime", expire_time);
	if (mac)
		cJSON_AddStringToObject(msg, "Mac", mac);
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "lychgate", "kernel_add_portal_user ip:%s expire_time %d",
		   ip, expire_time);
	int failed = SEND_JSON(km_portal_add_auth_user, msg);
	bool refused = errno == EPERM;
	cJSON_Delete(msg);
	if (!failed) {
		module_took_add(ip);
		return 0;
	}
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", "km_portal_add_auth_user failed!");
	/* a refusal leaves the module as it was; unanswered, it may hold the address all the same */
	if (!refused) {
		module_owe_delete(ip);
		module_owe_resync();
	}
	return refused ? 1 : -1;
}

void kernel_add_portal_user_temp(const char *ip)
{
	cJSON *msg = user_message(__func__, "portal", ip, true);
	if (!msg)
		return;
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "portal", "%s", ip);
	if (SEND_JSON(km_portal_add_auth_user, msg))
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "km_portal_add_auth_user failed!");
	cJSON_Delete(msg);
}

void kernel_del_portal_user(const char *ip)
{
	cJSON *msg = user_message(__func__, "lychgate", ip, false);
	if (!msg) {
		module_owe_delete(ip);
		return;
	}
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "lychgate", "%s", ip);
	int failed = SEND_JSON(km_portal_del_auth_user, msg);
	bool refused = errno == EPERM;
	cJSON_Delete(msg);
	if (!failed) {
		module_took_delete(ip);
		return;
	}
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", "km_portal_del_auth_user failed!");
	module_owe_delete(ip);
	if (!refused)
		module_owe_resync();
}

void kernel_clr_portal_users(void)
{
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "lychgate", "clear portal users");
	if (!km_portal_clear_auth_user()) {
		module_took_clear();
		return;
	}
	if (errno == ENODEV)	/* no module loaded holds no user: no failure */
		prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "lychgate", "no portal module loaded, no user to clear");
	else
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", "km_portal_clear_auth_user failed!");
	module_owe_clear();
}

void kernel_enable_portal(int enable)
{
	prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "portal", "set portal enable=%d", enable);
	/* both calls always, so a half-switched module is switched the rest of the way */
	int failed;
	if (enable) {
		failed = km_portal_enable();
		failed |= km_portal_accesspoint_auth_enable();
	} else {
		failed = km_portal_disable();
		failed |= km_portal_accesspoint_auth_disable();
	}
	if (failed)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "Failed to %s portal @ kernel!",
			   enable ? "enable" : "disable");
}

void kernel_set_portal_global_cfg(int online_time, int aging_time)
{
	cJSON *msg = cJSON_CreateObject();
	if (!msg) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "Failed to create json");
		return;
	}
	cJSON_AddNumberToObject(msg, "ExpireTime", online_time);
	cJSON_AddNumberToObject(msg, "AgingTime", aging_time);
	if (SEND_JSON(km_portal_set_expire_time, msg))
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "km_portal_set_expire_time failed!");
	if (SEND_JSON(km_portal_set_aging_time, msg))
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "km_portal_set_aging_time failed!");
	cJSON_Delete(msg);
}
