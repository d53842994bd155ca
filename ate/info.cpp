#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apmib.h"
#include "ate/ate.h"
#include "ate/ate_log.h"
#include "cfm.h"
#include "systool.h"

namespace {

struct Text {
	char v[256] = {0};
};

Text setting(const char *key)
{
	Text t;
	GetValue(key, t.v);
	return t;
}

Text factory(const char *key)
{
	Text t;
	ApmibGetValue(key, t.v);
	return t;
}

char power_char(const char *key)
{
	Text t = setting(key);
	if (strcmp(t.v, "high") == 0)
		return '2';
	if (strcmp(t.v, "middle") == 0)
		return '1';
	return '0';
}

/* "HW_NIC0_ADDR" in colon form; empty when it is missing or shorter than 12 digits. */
Text lan_mac()
{
	Text raw, t;
	if (!ApmibGetValue("HW_NIC0_ADDR", raw.v)) {
		ATE_LOG(ATE_INFO, "Failed to get HW_NIC0_ADDR from apmib.");
		return t;
	}
	const char *m = raw.v;
	if (strlen(m) >= 12)
		snprintf(t.v, sizeof(t.v), "%c%c:%c%c:%c%c:%c%c:%c%c:%c%c", m[0], m[1], m[2], m[3], m[4],
			 m[5], m[6], m[7], m[8], m[9], m[10], m[11]);
	return t;
}

std::string wan_macs()
{
	std::string all;
	int n = prod_cfm_get_int_val("wans.flag");
	for (int i = 1; i <= n && i <= 16; i++) {
		char key[32], item[300];
		snprintf(key, sizeof(key), "wan%d.macaddr", i);
		snprintf(item, sizeof(item), "WAN%dMAC=%s;", i, setting(key).v);
		all += item;
	}
	return all;
}

} // namespace

int check_htmlVersionInfo(char **, char *out, int outlen)
{
	char version[256] = {0};
	get_prod_version(version, sizeof(version));
	Text sn;
	if (!ApmibGetValue("VL_ATE_SN", sn.v))
		ATE_LOG(ATE_INFO, "Failed to get VL_ATE_SN from apmib.");
	char power2g = power_char("wl2g.public.power");
	snprintf(out, outlen,
		 "HV=%s;SV=%s;LANMAC=%s;%sLANGUAGEINFO=%s;SSID=%s;PIN=%s;WPA_PW=%s;DATA=%s,%s;"
		 "COUNTRY=%s;MAXPOWER=%c;MAXPOWER_2G=%c;MAXPOWER_5G=%c;SN=%s;RFTestFlag=%s;"
		 "ThroughputTestFlag=%s;FinishTestFlag=%s;BootWaitFlag=%s;MeshID=%s;MeshPW=%s;"
		 "MeshGroupSn=%s",
		 "V1.0", version, lan_mac().v, wan_macs().c_str(), setting("sys.targets").v,
		 setting("wlan0.0_bss_ssid").v, setting("wlan0_wps_pin").v,
		 setting("wlan0.0_bss_wpapsk_key").v, setting("wan1.uprate").v,
		 setting("wan1.downrate").v, setting("wlan0_countrycode").v, power2g, power2g,
		 power_char("wl5g.public.power"), sn.v, factory("VL_RF_TSFLAG").v,
		 factory("VL_THRPUT_TSTFLAG").v, factory("VL_FINISH_TSTFLAG").v, factory("RFTestFlag").v,
		 factory("VL_MESH_ID").v, factory("VL_MESH_KEY").v, factory("VL_GROUP_SN").v);
	return -1;
}
