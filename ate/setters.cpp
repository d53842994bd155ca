/*
 * Writes the manufacturing settings behind the station's commands. Settings with a default go
 * through ate_write_default, which sets both the current and the default value, and are then
 * committed with ate_commit_stores; several setters read the value back afterwards and fail if it
 * differs. Serial number, mesh data and test flags go to the factory-parameter store alone. A
 * result of 0 means success.
 */
#include <cstdio>
#include <cstring>

#include "apmib.h"
#include "ate/ate.h"
#include "ate/ate_log.h"
#include "ate/mfg.h"
#include "cfm.h"
#include "evbus.h"
#include "netctrl/netctrl_extern.h"
#include "sysutil.h"

namespace {

const int WIFI_OP_SET_CHANNEL = 18;

bool setting_is(const char *key, const char *want)
{
	char buf[256] = {0};
	GetValue(key, buf);
	return strcmp(buf, want) == 0;
}

// Stops at the first refusal: the keys before it keep the new value, and the callers return
// without committing.
int write_defaults(const char *const *keys, int n, const char *value)
{
	for (int i = 0; i < n; i++)
		if (ate_write_default(keys[i], value))
			return 1;
	return 0;
}

// fail_fmt must contain exactly one %s, which receives the value as ate_mask_value shows it.
int set_factory(const char *key, const char *value, const char *fail_fmt)
{
	if (!value || !ApmibSetValue(key, value)) {
		ATE_LOG(ATE_FAIL, fail_fmt, ate_mask_value(key, value ? value : "<null>"));
		return 1;
	}
	ApmibCommitCfm();
	return 0;
}

} // namespace

int ate_write_default(const char *key, const char *value)
{
	const char *shown = ate_mask_value(key, value);
	ATE_LOG(ATE_INFO, "setting default mib: %s = %s", key, shown);
	// The current value is written first, so it has already been set when the default is refused.
	prod_cfm_set_val(key, value);
	if (cfms_set_default_cfg(key, value) < 0) {
		ATE_LOG(ATE_FAIL, "Failed to cfms_set_default_cfg(%s, %s).", key, shown);
		return 1;
	}
	return 0;
}

void ate_commit_stores(void)
{
	prod_cfm_commit();
	ApmibCommitCfm();
}

int set_ssid(const char *value)
{
	static const char *const keys[] = {"wlan0.0_bss_ssid", "wlan1.0_bss_ssid", "wlan2.0_bss_ssid"};
	if (!value || write_defaults(keys, 3, value))
		return 1;
	ate_commit_stores();
	char v[3][256] = {};
	for (int i = 0; i < 3; i++)
		GetValue(keys[i], v[i]);
	if (strcmp(v[0], value) || strcmp(v[1], value) || strcmp(v[2], value)) {
		ATE_LOG(ATE_FAIL, "2g.ssid = %s, 5g.ssid = %s (%s)", v[0], v[1], v[2]);
		return 1;
	}
	return 0;
}

int set_WPA_PWD(const char *value)
{
	if (!value || ate_write_default("wlan0.0_bss_security", "wpapsk") ||
	    ate_write_default("wlan0.0_bss_wpapsk_type", "psk2") ||
	    ate_write_default("wlan0.0_bss_wpa_crypto", "aes") ||
	    ate_write_default("wlan0.0_bss_wpapsk_key", value))
		return 1;
	ate_commit_stores();
	return setting_is("wlan0.0_bss_wpapsk_key", value) ? 0 : 1;
}

int set_Country(const char *value)
{
	static const char *const keys[] = {"ims.countrycode", "wlan0_countrycode", "wlan1_countrycode",
					   "wlan2_countrycode"};
	if (!value || write_defaults(keys, 4, value))
		return 1;
	ate_commit_stores();
	// Starts at 1: the three wlan keys are read back, "ims.countrycode" is not.
	for (int i = 1; i < 4; i++)
		if (!setting_is(keys[i], value))
			return 1;
	return 0;
}

int set_Maxpower(const char *value)
{
	// Only "0", "1" and "2" name a level; null or any other text writes an empty one.
	const char *level = "";
	if (value && strcmp(value, "0") == 0)
		level = "low";
	else if (value && strcmp(value, "1") == 0)
		level = "middle";
	else if (value && strcmp(value, "2") == 0)
		level = "high";
	if (ate_write_default("wl2g.public.power", level))
		return 1;
	ate_commit_stores();
	return setting_is("wl2g.public.power", level) ? 0 : 1;
}

int set_channel(const char *value)
{
	static const char *const keys[] = {"wlan0_channel", "wlan1_channel", "wlan2_channel"};
	ATE_LOG(ATE_NOTE, "%s %s %s", ate_request_word(0), ate_request_word(1),
		ate_mask_text(ate_request_word(2)).c_str());
	if (!value || write_defaults(keys, 3, value))
		return 1;
	ate_commit_stores();
	// The event carries the operation but not the channel, so a receiver has to take the channel
	// from elsewhere, such as the settings; these are committed before the event goes out.
	char topic[128], payload[16];
	snprintf(topic, sizeof(topic), "api.%s", api_module_id2name(NETCTRL_MODULE_WIFI));
	str_to_lower(topic);
	int n = snprintf(payload, sizeof(payload), "op=%d", WIFI_OP_SET_CHANNEL);
	// The length includes the NUL: "op=18" is 5 characters and is published as 6 bytes.
	evbus_publish(topic, payload, n + 1);
	return 0;
}

int set_SN(const char *value)
{
	if (!value || strlen(value) != 18) {
		ATE_LOG(ATE_FAIL, "Invalid SN: [%s]", value ? value : "<null>");
		return 1;
	}
	if (!ApmibSetValue("VL_ATE_SN", value)) {
		ATE_LOG(ATE_FAIL, "Failed to set apmib VL_ATE_SN: [%s]", value);
		return 1;
	}
	ApmibCommitCfm();
	return 0;
}

int set_MeshID(const char *v) { return set_factory("VL_MESH_ID", v, "failed to set MeshID : %s."); }
int set_MeshPW(const char *v) { return set_factory("VL_MESH_KEY", v, "failed to set MeshPW : %s."); }
int set_MeshGroupSn(const char *v)
{
	return set_factory("VL_GROUP_SN", v, "failed to set set_MeshGroupSn : %s.");
}
int set_RFTestFlag(const char *v)
{
	return set_factory("VL_RF_TSFLAG", v, "failed to set VL_RF_TSFLAG : %s.");
}
int set_ThroughputTestFlag(const char *v)
{
	return set_factory("VL_THRPUT_TSTFLAG", v, "failed to set VL_THRPUT_TSTFLAG : %s.");
}
int set_FinishTestFlag(const char *v)
{
	return set_factory("VL_FINISH_TSTFLAG", v, "failed to set VL_FINISH_TSTFLAG : %s.");
}
int set_BootWaitTestFlag(const char *v)
{
	return set_factory("RFTestFlag", v, "failed to set RFTestFlag : %s.");
}

// These four ignore the value, null included, and write nothing; only the result counts. In a
// batch, a boot_wait pair therefore lands in the error list each time.
int set_pincode(const char *) { return 0; }
int set_WPS(const char *) { return 0; }
int set_wait_time(const char *) { return 0; }
int set_boot_wait(const char *) { return 1; }
