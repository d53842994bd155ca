#include "cfm_keys.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr cfm_key_type_t T = CFM_KEY_TEXT, I = CFM_KEY_INT;
constexpr cfm_store_t S = CFM_STORE_SETTINGS, F = CFM_STORE_FACTORY;

const char kWeb[] = "the web server";
const char kOperator[] = "the operator (cfm set)";
const char kFactory[] = "the factory line (ate)";
const char kTests[] = "tests";

const cfm_key_t keys[] = {
	// every program
	{"debug.{module}", I, S, nullptr, "every program", kOperator,
	 "debug level of a log module (lychgate, portal, json, prod, db, evbus, https); its debug lines "
	 "appear at 3 or more, and a change takes effect while the program runs", 0},
	{"log.syslog", I, S, nullptr, "lychgate, ate", kOperator,
	 "1: the log lines go to syslog, as with --syslog (read at the start)", 0},
	{"mesh.node.id", T, S, nullptr, "every program (bus)", "the mesh manager",
	 "the node's id on the mesh; when unset the 12 digits of the factory store's \"HW_NIC0_ADDR\"", 0},
	{"sys.language", T, S, nullptr, "lychgate", kWeb, "\"cn\" picks the Chinese texts of pages and mails", 0},

	// lychgate: the portal
	{"is.portal.init", I, S, nullptr, "lychgate", "the default configuration",
	 "1: create the default (one-click) portal and its page at the start", 0},
	{"portal.en", I, S, nullptr, "lychgate", kWeb, "the portal is on (read once \"portal.auth.init\" is set)", 0},
	{"portal.auth.init", I, S, nullptr, "lychgate", kWeb,
	 "set: \"portal.en\" says whether the portal is on; unset: it is on while any portal is defined", 0},
	{"portal.etime", I, S, nullptr, "lychgate", kWeb,
	 "the module's online time in seconds, also the access time of a portal without hours", 0},
	{"portal.agingTime", I, S, nullptr, "lychgate", kWeb,
	 "the idle time in seconds after which the module ages a guest out", 0},
	{"portal.host.name1", T, S, "portal.lan", "lychgate", kWeb, "the portal's first DNS name", 0},
	{"portal.host.name2", T, S, "login.portal.lan", "lychgate", kWeb, "the portal's second DNS name", 0},
	{"portal.pagename.en", T, S, nullptr, "lychgate", "the default configuration",
	 "the default portal's page name, English (\"sys.language\" not \"cn\")", 0},
	{"portal.pagename.cn", T, S, nullptr, "lychgate", "the default configuration",
	 "the default portal's page name, Chinese", 0},
	{"portal.pagetitle.en", T, S, nullptr, "lychgate", "the default configuration",
	 "the default portal's page title, English", 0},
	{"portal.pagetitle.cn", T, S, nullptr, "lychgate", "the default configuration",
	 "the default portal's page title, Chinese", 0},
	{"lan.portal_ip", T, S, nullptr, "lychgate", kWeb,
	 "the portal address on \"br0:pt\" and of its DNS names; a dotted IPv4 address, or no alias is "
	 "made (the module's entries then carry 192.168.244.244)", 0},
	{"mesh.role", I, S, nullptr, "lychgate", "the mesh manager",
	 "with \"mesh.mode\": the router of the mesh announces the portal alias every 1.5 s", 0},
	{"mesh.mode", I, S, nullptr, "lychgate", "the mesh manager", "the mesh's mode (router or bridge)", 0},
	{"pppoeserver.info", T, S, nullptr, "lychgate (tables)", kWeb,
	 "the PPPoE server is on when it begins with \"1\"", 0},
	{"qos.mac", I, S, nullptr, "lychgate", "lychgate",
	 "the traffic-control module is in per-MAC mode; the daemon sets it, with \"qos.en\" 1 and "
	 "\"qos.auto.en\" 0, at the first per-account speed, for good", 0},

	// lychgate: verification codes
	{"sms.limit.number", I, S, "5", "lychgate", kOperator,
	 "SMS codes per phone number in any hour (the default when not 1 to 100000)", 0},
	{"sms.limit.device", I, S, "20", "lychgate", kOperator,
	 "SMS codes of the whole device in any minute (the default when not 1 to 100000)", 0},
	{"email.limit.address", I, S, "5", "lychgate", kOperator,
	 "e-mail codes per address in any hour (the default when not 1 to 100000)", 0},
	{"email.limit.device", I, S, "20", "lychgate", kOperator,
	 "e-mail codes of the whole device in any minute (the default when not 1 to 100000)", 0},
	{"sms.host.jxt", T, S, "api.jxtsms.com", "lychgate", kOperator,
	 "the host of SMS provider 1, so that a local relay or a test can stand in", 0},
	{"sms.host.nexmo", T, S, "rest.nexmo.com", "lychgate", kOperator,
	 "the host of SMS provider 2, so that a local relay or a test can stand in", 0},
	{"email.timeout", I, S, "30", "lychgate", kOperator,
	 "the limit in seconds of each stage of a mail session: connect, TLS handshake, greeting, envelope, "
	 "data (the default when not 1 to 600)", 0},
	{"sys.timezone.offset", I, S, nullptr, "lychgate", kWeb, "the zone of the mails' Date header, in seconds east", 0},
	{"portal.email.subject.en", T, S, nullptr, "lychgate", kWeb, "the subject of the code mails, English", 0},
	{"portal.email.subject.cn", T, S, nullptr, "lychgate", kWeb, "the subject of the code mails, Chinese", 0},
	{"test.sms.provider", I, S, nullptr, "lychgate", kWeb,
	 "a test send (portal id 0): the SMS provider (1, 2, or another for a URL of one's own)", 0},
	{"test.sms.username", T, S, nullptr, "lychgate", kWeb, "a test send: provider 1's user name", 0},
	{"test.sms.password", T, S, nullptr, "lychgate", kWeb, "a test send: provider 1's password", 0},
	{"test.sms.api_key", T, S, nullptr, "lychgate", kWeb, "a test send: provider 2's API key", 0},
	{"test.sms.api_secret", T, S, nullptr, "lychgate", kWeb, "a test send: provider 2's API secret", 0},
	{"test.sms.api_url", T, S, nullptr, "lychgate", kWeb, "a test send: the URL of another provider", 0},
	{"test.sms.encoding", T, S, nullptr, "lychgate", kWeb, "a test send: that provider's text encoding", 0},
	{"test.sms.content", T, S, nullptr, "lychgate", kWeb, "a test send: the text, \"$$CODE$$\" for the code", 0},
	{"test.sms.fail_feature", T, S, nullptr, "lychgate", kWeb,
	 "a test send: the text in the provider's answer that marks a failure", 0},
	{"test.email.user_name", T, S, nullptr, "lychgate", kWeb, "a test send: the mailbox that sends", 0},
	{"test.email.user_pass", T, S, nullptr, "lychgate", kWeb, "a test send: its password", 0},
	{"test.email.smtp_server", T, S, nullptr, "lychgate", kWeb, "a test send: the SMTP server", 0},
	{"test.email.smtp_port", I, S, nullptr, "lychgate", kWeb, "a test send: its port", 0},
	{"test.email.ssl_enable", I, S, nullptr, "lychgate", kWeb,
	 "a test send: 1 TLS from the first byte, 0 STARTTLS", 0},
	{"test.email.max_user", I, S, nullptr, "lychgate", kWeb, "a test send: the guests one code serves", 0},
	{"test.email.content", T, S, nullptr, "lychgate", kWeb, "a test send: the text, \"$$CODE$$\" for the code", 0},

	// the HTTPS client and servers of lychgate
	{"https.server.san", T, S, nullptr, "lychgate (HTTPS server)", kOperator,
	 "the subject alternative names of the port 443 certificate, standing over the portal's names; unset, the "
	 "certificate is for the two portal host names and \"lan.portal_ip\", made again (same key) at the portal "
	 "restart that changes them", 0},
	{"https.ca.file", T, S, nullptr, "lychgate (HTTPS client, mail)", kTests,
	 "the CA certificate trusted instead of the system's", 1},
	{"https.timeout.connect", I, S, "5", "lychgate (HTTPS client)", kTests, "the client's connect limit in seconds", 1},
	{"https.timeout.total", I, S, "15", "lychgate (HTTPS client)", kTests, "the client's limit of a whole request in seconds", 1},
	{"https.server.timeout.head", I, S, "10", "lychgate (HTTPS server)", kTests,
	 "the servers' limit in seconds for a whole request (divided by \"test.clock.scale\")", 1},
	{"https.server.timeout.idle", I, S, "30", "lychgate (HTTPS server)", kTests,
	 "the servers' limit in seconds of keep-alive idleness (divided by \"test.clock.scale\")", 1},
	{"https.server.conns", I, S, "4096", "lychgate (HTTPS server)", kTests,
	 "the connection cap, and no more than the descriptor limit allows; at a cap the oldest connection "
	 "that has sent nothing goes first, then the longest idle", 1},
	{"https.server.conns.guest", I, S, "64", "lychgate (HTTPS server)", kTests,
	 "the connection cap of one guest address; a guest at its own cap or past its fair share gives up "
	 "only its own (the page server has the same caps as --guest-conns and --conns)", 1},
	{"https.server.fds.reserve", I, S, "128", "lychgate (HTTPS server)", kTests,
	 "the descriptors the servers of a process leave for the rest of it", 1},

	// the test clock
	{"test.clock.offset", I, S, nullptr, "every program", kTests, "seconds added to the device clock (uptime and date)", 1},
	{"test.clock.scale", T, S, nullptr, "every program", kTests,
	 "the device clock and every bus interval run this many times faster", 1},

	// the gateway
	{"wifi.ifnames", T, S, nullptr, "portald (nft)", "the Wi-Fi manager",
	 "the Wi-Fi interfaces, separated by spaces (\"ath0 ath10\"); see docs/gateway.md", 0},
	{"wifi.{ifname}.ssid", T, S, nullptr, "portald (nft)", "the Wi-Fi manager", "the SSID interface IFNAME carries", 0},

	// ate
	{"lan.ip", T, S, nullptr, "ate", kWeb, "the LAN address the agent serves on", 0},
	{"sys.ports", T, S, nullptr, "ate", "the default configuration", "the board's port numbers, in order (\"0123\")", 0},
	{"sys.targets", T, S, nullptr, "ate", "the default configuration", "the product's target name, reported to the station", 0},
	{"wans.flag", I, S, nullptr, "ate", kWeb, "the number of WAN ports", 0},
	{"wan{n}.macaddr", T, S, nullptr, "ate", kFactory, "the MAC of WAN port N, reported to the station", 0},
	{"wan1.uprate", T, S, nullptr, "ate", kWeb, "WAN 1's upstream rate, reported to the station", 0},
	{"wan1.downrate", T, S, nullptr, "ate", kWeb, "WAN 1's downstream rate, reported to the station", 0},
	{"wlan0_maxbss", I, S, nullptr, "ate", "the default configuration",
	 "the BSSs of radio 0, which the MACs derived from the base MAC leave room for", 0},
	{"wlan0.0_bss_ssid", T, S, nullptr, "ate", kFactory, "the default SSID of radio 0", 0},
	{"wlan1.0_bss_ssid", T, S, nullptr, "ate", kFactory, "the default SSID of radio 1", 0},
	{"wlan2.0_bss_ssid", T, S, nullptr, "ate", kFactory, "the default SSID of radio 2", 0},
	{"wlan0.0_bss_wpapsk_key", T, S, nullptr, "ate", kFactory, "the default Wi-Fi key", 0},
	{"wlan0_wps_pin", T, S, nullptr, "ate", kFactory, "the WPS PIN, reported to the station", 0},
	{"wlan0_countrycode", T, S, nullptr, "ate", kFactory, "the country of radio 0 (the station's \"Country\")", 0},
	{"wlan1_countrycode", T, S, nullptr, "ate", kFactory, "the country of radio 1", 0},
	{"wlan2_countrycode", T, S, nullptr, "ate", kFactory, "the country of radio 2", 0},
	{"ims.countrycode", T, S, nullptr, "ate", kFactory, "the device's country (the station's \"Country\")", 0},
	{"wlan{radio}_channel", T, S, nullptr, "ate", kFactory, "the channel of radio RADIO (0 to 2), set by the station", 0},
	{"wl2g.public.power", T, S, nullptr, "ate", kFactory, "the 2.4 GHz transmit power: low, middle or high", 0},
	{"wl5g.public.power", T, S, nullptr, "ate", kFactory, "the 5 GHz transmit power: low, middle or high", 0},

	// the factory store
	{"HW_NIC0_ADDR", T, F, nullptr, "ate, every program (bus)", kFactory,
	 "the base MAC, 12 hexadecimal digits; the others are derived from it", 0},
	{"VL_ATE_SN", T, F, nullptr, "ate", kFactory, "the serial number (18 characters)", 0},
	{"VL_RF_TSFLAG", T, F, nullptr, "ate", kFactory, "the RF test stage flag", 0},
	{"VL_THRPUT_TSTFLAG", T, F, nullptr, "ate", kFactory, "the throughput test stage flag", 0},
	{"VL_FINISH_TSTFLAG", T, F, nullptr, "ate", kFactory, "the final test stage flag", 0},
	{"RFTestFlag", T, F, nullptr, "ate", kFactory, "the RF calibration flag", 0},
	{"VL_MESH_ID", T, F, nullptr, "ate", kFactory, "the mesh id", 0},
	{"VL_MESH_KEY", T, F, nullptr, "ate", kFactory, "the mesh key", 0},
	{"VL_GROUP_SN", T, F, nullptr, "ate", kFactory, "the mesh group's serial number", 0},
};

// `key` against `pattern`, whose "{...}" stands for one or more characters other than '.'.
bool matches(const char *pattern, const char *key)
{
	while (*pattern) {
		if (*pattern == '{') {
			const char *close = strchr(pattern, '}');
			if (!close || *key == '\0' || *key == '.')
				return false;
			pattern = close + 1;
			// the built part ends where the rest of the pattern can follow
			for (const char *end = key + 1;; end++) {
				if (matches(pattern, end))
					return true;
				if (*end == '\0' || *end == '.')
					return false;
			}
		}
		if (*pattern++ != *key++)
			return false;
	}
	return *key == '\0';
}

} // namespace

const cfm_key_t *cfm_keys(size_t *n)
{
	if (n)
		*n = sizeof(keys) / sizeof(keys[0]);
	return keys;
}

const cfm_key_t *cfm_key_find(const char *key)
{
	if (!key)
		return nullptr;
	for (const cfm_key_t &k : keys)
		if (matches(k.key, key))
			return &k;
	return nullptr;
}

int cfm_key_default_int(const char *key)
{
	return atoi(cfm_key_default(key));
}

const char *cfm_key_default(const char *key)
{
	const cfm_key_t *k = cfm_key_find(key);
	return k && k->def ? k->def : "";
}
