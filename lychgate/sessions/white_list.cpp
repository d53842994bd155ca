#include <cstdio>
#include <cstring>
#include <ctime>

#include "evbus.h"
#include "lychgate/core/payload.h"
#include "lychgate/core/rows.h"
#include "lychgate/core/trace.h"
#include "lychgate/lychgate.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/usermgr.h"
#include "tables/white.h"

namespace {

void append_client_macs(db_table_t *clients, int col, const char *value, std::vector<std::string> &macs)
{
	table_result found;
	if (!found.take(clients->find_all(clients, col, str_val(value), found.res())))
		return;
	found.each([&](db_row_t *client) { macs.emplace_back(col_text(client, USERMGR_COL_MAC)); });
}

std::vector<char *> text_pointers(std::vector<std::string> &texts)
{
	std::vector<char *> ptrs;
	for (auto &t : texts)
		ptrs.push_back(&t[0]);
	return ptrs;
}

} // namespace

void auth_upd_hostname_white(std::vector<std::string> &macs, db_row_t *row)
{
	db_table_t *clients = get_usermgr_table();
	if (!clients)
		return;
	const char *name = col_text(row, AUTH_WHITE_COL_ADDR);
	append_client_macs(clients, USERMGR_COL_HOSTNAME, name, macs);
	append_client_macs(clients, USERMGR_COL_REMARK, name, macs);
}

bool white_list_addresses(db_table_t *white, std::vector<std::string> &ips, std::vector<std::string> &macs)
{
	table_result enabled;
	if (!white || !enabled.take(white->find_all(white, AUTH_WHITE_COL_ENABLED, int_val(1), enabled.res())))
		return false;
	enabled.each([&](db_row_t *row) {
		switch (row->values[AUTH_WHITE_COL_TYPE].i) {
		case AUTH_WHITE_IP:
			ips.emplace_back(col_text(row, AUTH_WHITE_COL_ADDR));
			break;
		case AUTH_WHITE_MAC:
			macs.emplace_back(col_text(row, AUTH_WHITE_COL_ADDR));
			break;
		default:
			auth_upd_hostname_white(macs, row);
			break;
		}
	});
	return true;
}

void auth_upd_white(const char *type, void *data, unsigned int len)
{
	mesh_sync_msg(type, data, len);

	// Copies: the client rows are released before the kernel is told.
	std::vector<std::string> ips, macs;
	if (!white_list_addresses(g_white_tb, ips, macs))
		return;

	std::vector<char *> ip_list = text_pointers(ips), mac_list = text_pointers(macs);
	kernel_upd_white_ip(ip_list.data(), static_cast<int>(ip_list.size()));
	kernel_upd_white_mac(mac_list.data(), static_cast<int>(mac_list.size()));
}

void upd_hostname(const char *type, void *data, unsigned int len)
{
	char mac[18] = "", hostname[text_field_size(63)] = "";
	const char *text = data ? static_cast<const char *>(data) : "";
	int at = -1;
	if (sscanf(text, "%17[^~]~%n", mac, &at) < 1 || at < 0)
		return;
	// Only its presence counts here: a longer name is cut at a character, not refused.
	text += at;
	read_text_field(&text, hostname, sizeof(hostname), 63, "\r\n");
	if (!hostname[0])
		return;

	long long begin = get_now_ms();
	auth_upd_white(nullptr, nullptr, 0);
	unsigned long long cost = get_now_ms() - begin;
	if (cost > 3000)
		PTRACE_LINE(F_YELLOW, "upd_hostname costs %llu.%03llus.", cost / 1000, cost % 1000);
	mesh_sync_msg(type, data, len);
}
