/*
 * The portal configuration that is not per interface: the portal address on
 * its alias and in the DNS, the global times, and the URL white list made of
 * the portal pages' picture links.
 */
#include <cstdio>
#include <cstring>

#include <string>

#include "cfm.h"
#include "cfm_keys.h"
#include "https.h"
#include "km_portal.h"
#include "lychgate/core/json.h"
#include "lychgate/core/log.h"
#include "lychgate/core/payload.h"
#include "lychgate/core/rows.h"
#include "lychgate/portal/portal.h"
#include "sysutil.h"
#include "tables/portal.h"

namespace {

/* The two names the device's DNS answers with the portal address, and their defaults. */
const char *const portal_host_names[] = {"portal.host.name1", "portal.host.name2"};

const int pic_link_cols[] = {PORTAL_COL_PIC_LINK1, PORTAL_COL_PIC_LINK2, PORTAL_COL_PIC_LINK3};

} // namespace

void portal_interface_prepare(void)
{
	char ip[256] = {0};
	GetValue("lan.portal_ip", ip);
	/* checked before it reaches the shell */
	if (strlen(ip) < 7 || !is_ipv4(ip)) {
		if (ip[0])
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal",
				   "lan.portal_ip \"%s\" is not an IPv4 address: no alias, no DNS names", ip);
		return;
	}
	doSystemCmd("ifconfig %s %s", PORTAL_ALIAS_IFNAME, ip);
	portal_dns_names_set(ip);
	portal_certificate_names_set(ip);
}

void portal_certificate_names_set(const char *ip)
{
	std::string san;
	for (int n = 0; n < 2; n++) {
		char name[256] = {0};
		get_portal_host_name(n, name, sizeof(name));
		san += std::string("DNS:") + name + ",";
	}
	https_set_server_names((san + "IP:" + ip).c_str());
}

void get_portal_host_name(int n, char *name, size_t size)
{
	const char *key = portal_host_names[n == 0 ? 0 : 1];
	if (!GetValueN(key, name, size) || !name[0])
		snprintf(name, size, "%s", cfm_key_default(key));
}

void reset_global_cfg(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)data;
	(void)len;
	kernel_set_portal_global_cfg(prod_cfm_get_int_val("portal.etime"), prod_cfm_get_int_val("portal.agingTime"));
}

void reset_url_white_list(void)
{
	json_ptr msg(cJSON_CreateObject(), cJSON_Delete);
	cJSON *type = cJSON_CreateArray();
	cJSON *urls = cJSON_CreateArray();
	if (!msg || !type || !urls) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "Failed to create json");
		cJSON_Delete(type);
		cJSON_Delete(urls);
		return;
	}
	cJSON_AddStringToArray(type, "Url");
	cJSON_AddItemToObject(msg.get(), "Type", type);
	cJSON_AddItemToObject(msg.get(), "Url", urls);

	if (km_portal_clear_white_list(msg.get()))
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "km_portal_clear_white_list failed!");

	db_table_t *boards = get_portal_board_table();
	if (!boards)
		return;
	int num = 0;
	{
		table_result pages;
		if (!pages.take(boards->all(boards, pages.res())))
			return;
		pages.each([&](db_row_t *page) {
			for (int n = 1; n <= 3; n++) {
				const char *link = col_text(page, pic_link_cols[n - 1]);
				if (pic_is_exit(2, page->id, n) && link[0]) {
					cJSON_AddStringToArray(urls, link);
					num++;
				}
			}
		});
	}
	PTRACE_JSON(msg.get());

	if (num > 0) {
		if (km_portal_add_white_list(msg.get()))
			LG_ERROR("km_portal_add_white_list failed!");
		LG_DEBUG("km_portal_add_white_list num: %d", num);
	}
}

void get_portal_entry_ip(char (&ip)[16])
{
	char value[256] = {0};
	ip[0] = '\0';
	if (!GetValue("lan.portal_ip", value) || !value[0])
		return;
	/* read whole: a cut value could still look like an address, another one */
	if (!is_ipv4(value)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal",
			   "lan.portal_ip \"%s\" is not an IPv4 address: the module gets %s", value, PORTAL_DEFAULT_IP);
		snprintf(ip, sizeof(ip), "%s", PORTAL_DEFAULT_IP);
		return;
	}
	snprintf(ip, sizeof(ip), "%.15s", value);	/* a dotted address fits whole */
}

void add_redirect_cfg_to_json(cJSON *rd_info_array, const char *ifname, const char *rd_url)
{
	char ip[16];
	get_portal_entry_ip(ip);

	cJSON *entry = cJSON_CreateObject();
	if (!entry) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "Failed to create json");
		return;
	}
	cJSON_AddItemToArray(rd_info_array, entry);
	cJSON_AddNumberToObject(entry, "RedirectPort", 4433);
	cJSON_AddStringToObject(entry, "Interface", ifname);
	cJSON_AddStringToObject(entry, "Ip", ip);
	cJSON_AddStringToObject(entry, "Url", rd_url);
}
