/*
 * The DHCP options lychgate adds to the device's dnsmasq: lines of an
 * options file (--dhcp-optsfile) that dnsmasq reads again on SIGHUP.
 */
#include "sysutil.h"

#include <cstring>
#include <string>

#include "platform/sysutil/dnsmasq_files.h"
#include "prod_common_debug.h"

namespace {

const char kOptsFile[] = "/var/dnsmasq/portal.opts";
/* A DHCP option carries at most 255 bytes. */
const size_t kOptionMax = 255;

/* What dnsmasq takes between double quotes as the bytes themselves. */
bool is_option_text(const char *text)
{
	size_t len = strlen(text);
	if (len == 0 || len > kOptionMax)
		return false;
	for (const char *p = text; *p; p++)
		if (*p <= ' ' || *p > '~' || *p == '"' || *p == '\\')
			return false;
	return true;
}

} // namespace

int set_dhcp_captive_portal(const char *uri)
{
	if (!uri)
		return sysutil::replace_dnsmasq_file(kOptsFile, "");
	if (!is_option_text(uri)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "bad captive-portal URI \"%.255s\"", uri);
		return -1;
	}
	/* the same URI for DHCPv6 (option 103) */
	const std::string quoted = std::string("\"") + uri + "\"\n";
	return sysutil::replace_dnsmasq_file(kOptsFile, "114," + quoted + "option6:103," + quoted);
}
