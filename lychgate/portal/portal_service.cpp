/*
 * Portal restarts and rule changes: the kernel module unloaded, loaded and
 * configured from the tables when the portal is on, switched off and
 * unloaded when it is off.
 */
#include <climits>
#include <cstring>

#include "fw_root.h"
#include "km_portal.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"
#include "lychgate/web/redirect.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/portal_auth.h"

int g_portal_inited;

namespace {

/* A module file in /tmp takes precedence over the firmware's, if it is root's alone. */
const char kTmpModule[] = "/tmp/portal.ko";
const char kFirmwareModule[] = "/lib/modules/portal.ko";

/* A path the shell takes as one word, unchanged. */
bool is_plain_path(const char *path)
{
	return path[0] == '/' &&
	       strspn(path, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") == strlen(path);
}

/*
 * Loads the module from its file under the device root. A world-writable
 * /tmp must not decide which kernel code runs, so a file there counts only
 * when no one but root could have written it.
 */
void load_portal_module()
{
	char tmp_path[PATH_MAX], fw_module[PATH_MAX];
	if (!fw_path(kTmpModule, tmp_path, sizeof(tmp_path)) ||
	    !fw_path(kFirmwareModule, fw_module, sizeof(fw_module)) || !is_plain_path(tmp_path) ||
	    !is_plain_path(fw_module)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal",
			   "module path under \"%s\" not usable in a command", fw_root());
		return;
	}
	const char *why;
	if (file_is_root_private(kTmpModule, &why)) {
		doSystemCmd("insmod %s 2> /dev/null || insmod %s", tmp_path, fw_module);
		return;
	}
	prod_debug(__func__, __LINE__, strcmp(why, "missing") == 0 ? PROD_DBG_DEBUG : PROD_DBG_ERROR, "portal",
		   "%s not loaded (%s), loading %s", kTmpModule, why, kFirmwareModule);
	doSystemCmd("insmod %s", fw_module);
}

} // namespace

void clean_auth_email_tb(void)
{
	g_emailuser_tb->clear(g_emailuser_tb);
}

void restart_service(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)data;
	(void)len;
	kernel_note_module_reload(1);
	/* only what is there is switched off, unloaded or taken down: no error lines for what is not */
	if (!portal_is_enable()) {
		if (km_portal_loaded()) {
			kernel_enable_portal(0);
			doSystemCmd("rmmod portal");
		}
		if (ifaddrs_get_interface_addr(PORTAL_ALIAS_IFNAME))
			doSystemCmd("ifconfig %s down", PORTAL_ALIAS_IFNAME);
		portal_dns_names_set(nullptr);
		clean_auth_email_tb();
		captive_api_announce(0);
		g_portal_inited = 0;
	} else {
		if (km_portal_loaded())
			doSystemCmd("rmmod portal");
		load_portal_module();
		reset_url_white_list();
		kernel_enable_portal(1);
		auth_upd_white(nullptr, nullptr, 0);
		portal_interface_prepare();
		captive_api_announce(1);
		reset_redirect_cfg(nullptr, nullptr, 0);
		/* the listener's channel died with the old module */
		kernel_set_portal_reset_flag(1);
		g_portal_inited = 1;
	}
	auth_reset_accounts(nullptr, nullptr, 0);
	kernel_note_module_reload(0);
}

void portal_rule_change(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)data;
	(void)len;
	if (!g_portal_inited || !portal_is_enable()) {
		restart_service(nullptr, nullptr, 0);
		return;
	}
	g_smsuser_tb->clear(g_smsuser_tb);
	g_emailuser_tb->clear(g_emailuser_tb);
	reset_redirect_cfg(nullptr, nullptr, 0);
}
