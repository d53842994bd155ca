#include <cctype>
#include <cstdio>
#include <cstring>

#include "apmib.h"
#include "ate/ate.h"
#include "ate/ate_log.h"
#include "ate/mfg.h"
#include "board.h"
#include "cfm.h"
#include "sysutil.h"
#include "systool.h"

namespace {

/* Raises W until the `block` addresses from it share the upper four bits of the last byte. */
void fit(unsigned char *w, int block)
{
	while ((w[5] & 0x0f) + block - 1 > 15)
		ifaddrs_mac_increase(w, 5);
}

void to_text(const unsigned char *mac, char *text) { mac_bin_to_str(mac, text, 18); }

} // namespace

int ate_plan_macs(const char *text, int maxbss, ate_mac_plan_t *plan)
{
	unsigned char base[6];
	memset(plan, 0, sizeof(*plan));
	if (maxbss < 1 || maxbss > ATE_MAX_BSS || !mac_str_to_bin(text, base))
		return 1;
	int n = 0;
	for (const char *p = text; *p && n < 12; p++)
		if (isxdigit(static_cast<unsigned char>(*p)))
			plan->nic_digits[n++] = *p;

	unsigned char w[6], s[6];
	memcpy(w, base, 6);
	ifaddrs_mac_increase(w, 5);
	fit(w, maxbss);
	to_text(w, plan->wlan0_mac);
	memcpy(s, base, 6);
	for (int i = 0; i < maxbss; i++) {
		char ssid[32];
		if (i == 4)
			snprintf(ssid, sizeof(ssid), "%s_Guest", ATE_SSID_PREFIX);
		else
			snprintf(ssid, sizeof(ssid), "%s_%02hhX%02hhX%02hhX", ATE_SSID_PREFIX, s[3], s[4], s[5]);
		ifaddrs_mac_increase(s, 5);
		ifaddrs_mac_increase(w, 5);
		if (i != 5)
			snprintf(plan->ssid[i], sizeof(plan->ssid[i]), "%s", ssid);
	}
	fit(w, maxbss);
	to_text(w, plan->wlan1_mac);
	for (int k = 0; k < maxbss; k++)
		ifaddrs_mac_increase(w, 5);
	fit(w, maxbss);
	to_text(w, plan->wlan2_mac);
	for (int k = 0; k < maxbss; k++)
		ifaddrs_mac_increase(w, 5);
	to_text(w, plan->wan_mac);
	return 0;
}

int set_default_mac(const char *value)
{
	int maxbss = prod_cfm_get_int_val("wlan0_maxbss");
	unsigned char base[6];
	if (!value || !mac_str_to_bin(value, base)) {
		ATE_LOG(ATE_FAIL, "invalid mac addr : %s.", value ? value : "<null>");
		return 1;
	}
	ate_mac_plan_t plan;
	if (ate_plan_macs(value, maxbss, &plan) != 0) {
		/* no block of that size fits in 16 addresses */
		ATE_LOG(ATE_FAIL, "invalid wlan0_maxbss : %d.", maxbss);
		return 1;
	}
	if (!ApmibSetValue("HW_NIC0_ADDR", plan.nic_digits)) {
		ATE_LOG(ATE_FAIL, "failed to set mac addr : %s.", plan.nic_digits);
		return 1;
	}
	unsigned char back[6];
	if (iof_mac_addr_set(base) != 0)
		ATE_LOG(ATE_FAIL, "Failed to iof_mac_addr_set");
	if (iof_mac_addr_get(back) != 0)
		ATE_LOG(ATE_FAIL, "Failed to iof_mac_addr_get");
	else if (memcmp(back, base, 6) != 0)
		ATE_LOG(ATE_FAIL, "diff: iof_mac_addr_set/get");

	if (ate_write_default("wlan0_mac", plan.wlan0_mac))
		return 1;
	for (int i = 0; i < maxbss; i++) {
		if (!plan.ssid[i][0])
			continue;
		for (int radio = 0; radio < 3; radio++) {
			char key[64];
			snprintf(key, sizeof(key), "wlan%d.%d_bss_ssid", radio, i);
			if (ate_write_default(key, plan.ssid[i]))
				return 1;
		}
		char key[64];
		snprintf(key, sizeof(key), "wlan0.%d_bss_equal_name", i);
		if (ate_write_default(key, "1"))
			return 1;
	}
	if (ate_write_default("wlan1_mac", plan.wlan1_mac) ||
	    ate_write_default("wlan2_mac", plan.wlan2_mac) || ate_write_default("wan.mac", plan.wan_mac))
		return 1;
	prod_cfm_set_val("set_default", "1");
	systool_restore_db();
	systool_restore_pic();
	ate_commit_stores();
	return 0;
}
