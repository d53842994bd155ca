#include "tools/settings-ref/columns.h"

#include "tables/account.h"
#include "tables/email.h"
#include "tables/mesh/map.h"
#include "tables/mesh/sta.h"
#include "tables/online.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tables/smsuser.h"
#include "tables/usermgr.h"
#include "tables/vlan.h"
#include "tables/white.h"

namespace settingsref {

namespace {

const char kWeb[] = "the web server, lgctl";

const TableNote tables[] = {
	{get_auth_acct_table, kWeb, "lychgate, lgctl", "the guest accounts; lychgate keeps a cache, reloaded on \"auth.update.account\""},
	{get_auth_ol_table, "lychgate", "lychgate, lgctl, the web server",
	 "one row per guest online: an address is authorised exactly while its row exists"},
	{get_smsuser_table, "lychgate", "lychgate", "the SMS codes sent and not yet used"},
	{get_email_table, "lychgate", "lychgate", "the e-mail codes sent and not yet used up"},
	{get_auth_white_table, kWeb, "lychgate, lgctl", "addresses that pass the portal without a login"},
	{get_portal_auth_table, kWeb, "lychgate, lgctl, websrv", "the portals; a row's id is the portal's id"},
	{get_portal_interface_table, kWeb, "lychgate, lgctl", "what each portal guards"},
	{get_portal_board_table, "the web server, lychgate (the default page)", "websrv",
	 "the portal pages guests are shown"},
	{get_vlan_table, "the VLAN manager", "lychgate, websrv", "the VLANs; VLAN VID is the interface \"vlanVID\""},
	{get_usermgr_table, "the user manager", "lychgate", "the clients the device knows"},
	{get_mesh_sta_table, "the station manager (sta-lease on stock Linux)", "lychgate, websrv",
	 "the stations seen on the mesh; by its row the portal finds the VLAN or SSID a guest comes in on"},
	{get_mesh_map_table, "the mesh manager", "lychgate", "the nodes of the mesh"},
};

const ColumnNote columns[] = {
	{"auth-account", "on", "1: the account may log in"},
	{"auth-account", "name", "the login name"},
	{"auth-account", "password", "the password"},
	{"auth-account", "remark", "the operator's note"},
	{"auth-account", "period type", "1 forever, 2 hours of use (\"period\"), 3 until a day (\"period\")"},
	{"auth-account", "period", "hours of use, or the last valid day as Y-M-D"},
	{"auth-account", "online limit", "sessions at once; 0 no limit"},
	{"auth-account", "conn limit", "connections per session; 0 no limit"},
	{"auth-account", "up", "upload speed in kbit/s; 0 no limit"},
	{"auth-account", "down", "download speed in kbit/s; 0 no limit"},
	{"auth-account", "used time", "seconds used of an account of hours (lychgate counts them)"},

	{"auth-online", "type", "the login kind (\"account\", \"onekey\", \"sms\", \"email\", ...)"},
	{"auth-online", "user id", "the account's row id; 0 for other kinds"},
	{"auth-online", "username", "the account's name, the phone number or the e-mail address"},
	{"auth-online", "mac", "the guest's MAC"},
	{"auth-online", "ip", "the guest's IPv4 address"},
	{"auth-online", "interface", "the VLAN or SSID the guest came in on"},
	{"auth-online", "start time", "the login's date and time"},
	{"auth-online", "last check", "the uptime of the last usage count"},
	{"auth-online", "ppp notify", "the PPPoE server was told"},
	{"auth-online", "web_auth_id", "the portal's id"},

	{"auth-smsuser", "phone", "the number the code went to"},
	{"auth-smsuser", "code", "the code"},
	{"auth-smsuser", "start-time", "the uptime it was sent at (valid for an hour)"},

	{"auth-email", "account", "the address the code went to"},
	{"auth-email", "code", "the code"},
	{"auth-email", "share-count", "guests that may still log in with it"},
	{"auth-email", "delete-time", "the uptime it expires at"},

	{"auth-white", "enabled", "1: in force"},
	{"auth-white", "type", "1 an IPv4 address, 2 a MAC, 3 a host name"},
	{"auth-white", "address", "the address or name"},
	{"auth-white", "remark", "the operator's note"},

	{"portal-auth", "name", "the portal's name"},
	{"portal-auth", "portal-type", "the login kind: 1 account, 2 one-click, 3 SMS, 4 e-mail; read at each login"},
	{"portal-auth", "page-name", "the \"portal-board\" page guests are shown"},
	{"portal-auth", "expeire-time", "hours of access per login; 0: \"portal.etime\""},
	{"portal-auth", "sms-porvider", "the SMS provider: 1 (\"sms.host.jxt\"), 2 (\"sms.host.nexmo\"), other: \"sms-url\""},
	{"portal-auth", "sms-name", "the provider's user name"},
	{"portal-auth", "sms-pwd", "the provider's password"},
	{"portal-auth", "sms-key", "the provider's API key"},
	{"portal-auth", "sms-sercet", "the provider's API secret"},
	{"portal-auth", "sms-code", "the text encoding of a provider of one's own URL"},
	{"portal-auth", "sms-url", "the URL of a provider of one's own"},
	{"portal-auth", "sms-content", "the message, \"$$CODE$$\" for the code"},
	{"portal-auth", "sms-fail-code", "the text in the provider's answer that marks a failure"},
	{"portal-auth", "email-max-user", "the guests one e-mail code serves"},
	{"portal-auth", "email-account", "the mailbox the codes come from"},
	{"portal-auth", "email-pwd", "its password"},
	{"portal-auth", "email-server", "the SMTP server"},
	{"portal-auth", "email-ssl", "1 TLS from the first byte, 0 STARTTLS"},
	{"portal-auth", "email-port", "the SMTP server's port"},
	{"portal-auth", "email-content", "the mail's text, \"$$CODE$$\" for the code"},

	{"portal-interface", "interface", "a VLAN's name or an SSID"},
	{"portal-interface", "wireless", "1: \"interface\" is an SSID"},
	{"portal-interface", "authid", "the portal's id"},

	{"portal-board", "name", "the page's name (\"page-name\" of a portal)"},
	{"portal-board", "title", "the page's title"},
	{"portal-board", "pic-link1", "the link of picture 1"},
	{"portal-board", "pic-link2", "the link of picture 2"},
	{"portal-board", "pic-link3", "the link of picture 3"},
	{"portal-board", "redirect-type", "where a guest goes after the login: 0 the page asked for, 1 \"redirect-url\""},
	{"portal-board", "redirect-url", "the page after the login"},
	{"portal-board", "content", "the welcome text"},

	{"vlan", "vid", "the VLAN id"},
	{"vlan", "name", "the VLAN's name, which \"portal-interface\" names"},
	{"vlan", "ip", "its address"},
	{"vlan", "mask", "its netmask"},
	{"vlan", "ssid", "the SSIDs it carries"},
	{"vlan", "lan_ports", "the LAN ports it carries"},
	{"vlan", "remark", "the operator's note"},

	{"client", "MAC", "the client's MAC"},
	{"client", "IP", "its address"},
	{"client", "hostname", "its host name"},
	{"client", "remark", "the operator's note"},
	{"client", "black", "1: blocked"},
	{"client", "conn type", "wired or wireless"},
	{"client", "online", "1: online"},
	{"client", "down", "the download limit"},
	{"client", "up", "the upload limit"},
	{"client", "down bytes", "bytes downloaded"},
	{"client", "on-time", "seconds online"},
	{"client", "offline time", "when it went offline"},
	{"client", "node", "the mesh node it is on"},
	{"client", "ssid", "the SSID it is on"},

	{"mesh-sta", "mac", "the station's MAC"},
	{"mesh-sta", "ip", "its address"},
	{"mesh-sta", "hostname", "its host name"},
	{"mesh-sta", "map", "the mesh node it is on"},
	{"mesh-sta", "freq band", "0 wired, else the radio band of a wireless station on \"ssid\""},
	{"mesh-sta", "ssid", "the SSID of a wireless station"},
	{"mesh-sta", "last update", "the uptime of the last sighting"},
	{"mesh-sta", "rssi", "its signal strength"},
	{"mesh-sta", "ifname", "the interface it came in on"},

	{"map", "sn", "the node's serial number"},
	{"map", "mac", "its MAC"},
	{"map", "ip", "its address"},
	{"map", "status", "online or not"},
	{"map", "name", "its name"},
	{"map", "remark", "the operator's note"},
	{"map", "ver", "its firmware version"},
	{"map", "led", "its LED switch"},
	{"map", "wired mesh", "1: linked by wire"},
	{"map", "uptime", "its uptime"},
	{"map", "ssid iso", "SSID isolation"},
	{"map", "24G mac", "the 2.4 GHz radio's MAC"},
	{"map", "5G1 mac", "the first 5 GHz radio's MAC"},
	{"map", "5G2 mac", "the second 5 GHz radio's MAC"},
	{"map", "24G mesh mac", "the 2.4 GHz mesh link's MAC"},
	{"map", "5G1 mesh mac", "the first 5 GHz mesh link's MAC"},
	{"map", "5G2 mesh mac", "the second 5 GHz mesh link's MAC"},
	{"map", "remote addr", "its address as its peers see it"},
	{"map", "bind ip", "its bound address"},
	{"map", "map-ssids", "the SSIDs it serves"},
	{"map", "phy port num", "its number of ports"},
	{"map", "location", "its place"},
};

} // namespace

const TableNote *table_notes(size_t *n)
{
	*n = sizeof(tables) / sizeof(tables[0]);
	return tables;
}

const ColumnNote *column_notes(size_t *n)
{
	*n = sizeof(columns) / sizeof(columns[0]);
	return columns;
}

} // namespace settingsref
