/*
 * sta-lease: stand-in for the part of the firmware's station manager that
 * learns wired stations from the device's DHCP leases: dnsmasq runs it for
 * each lease (--dhcp-script) and it keeps the station's row in "mesh-sta"
 * of the device root FW_ROOT, by which the portal finds the station's VLAN.
 * Usage: sta-lease add|old|del MAC IP [HOSTNAME]
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "fw_cmdline.h"
#include "tables/mesh/sta.h"

namespace {

const char kUsage[] =
	"usage: sta-lease add|old|del MAC IP [HOSTNAME]\n"
	"dnsmasq's lease script (--dhcp-script): a lease added or renewed (add,\n"
	"old) becomes the wired station's row in \"mesh-sta\" of the device root\n"
	"FW_ROOT, a lease that ends (del) removes it. dnsmasq's other events\n"
	"(init, tftp, arp-add, ...) are ignored. Exit status: 0 done, 1 the table\n"
	"failed, 2 bad usage.\n";

int usage()
{
	fputs(kUsage, stderr);
	return 2;
}

/* Six pairs of hexadecimal digits joined by ':', as dnsmasq prints a MAC. */
bool is_mac(const char *s)
{
	unsigned b[6];
	char end;
	return strlen(s) == 17 &&
	       sscanf(s, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &end) == 6;
}

bool is_ipv4(const char *s)
{
	in_addr a;
	return inet_pton(AF_INET, s, &a) == 1;
}

db_val_t text(const std::string &s)
{
	db_val_t v;
	memset(&v, 0, sizeof(v));
	v.s = const_cast<char *>(s.c_str());
	return v;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs(kUsage, stdout);
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "--version") == 0)
		return fw_print_version("sta-lease");
	if (argc < 2)
		return usage();
	const std::string op = argv[1];
	for (const char *other : {"init", "tftp", "arp-add", "arp-del", "relay-snoop"})
		if (op == other)
			return 0;
	if (op != "add" && op != "old" && op != "del") {
		fw_bad_argument("sta-lease", argv[1]);
		return usage();
	}
	if (argc < 4 || argc > 5)
		return usage();
	if (!is_mac(argv[2]) || !is_ipv4(argv[3])) {
		fw_bad_argument("sta-lease", argv[is_mac(argv[2]) ? 3 : 2]);
		return usage();
	}
	// A hostname the guest chose may be longer than the column holds.
	const std::string mac = argv[2], ip = argv[3], host = argc == 5 ? std::string(argv[4]).substr(0, 63) : "";

	db_table_t *tb = get_mesh_sta_table();
	if (!tb) {
		fputs("sta-lease: no \"mesh-sta\" table\n", stderr);
		return 1;
	}
	if (op == "del") {
		if (tb->del_by(tb, MESH_STA_COL_MAC, text(mac)))
			return 0;
		fprintf(stderr, "sta-lease: cannot remove station %s\n", mac.c_str());
		return 1;
	}

	db_val_t v[MESH_STA_COL_NUM];
	memset(v, 0, sizeof(v));
	v[MESH_STA_COL_MAC] = text(mac);
	v[MESH_STA_COL_IP] = text(ip);
	v[MESH_STA_COL_HOSTNAME] = text(host);
	v[MESH_STA_COL_FREQ_BAND].i = 0;	// wired: the portal looks up its bridge port's VLAN
	v[MESH_STA_COL_LAST_UPD].i = static_cast<int>(time(nullptr));
	if (!tb->add_or_replace(tb, v)) {
		fprintf(stderr, "sta-lease: cannot record station %s at %s\n", mac.c_str(), ip.c_str());
		return 1;
	}
	return 0;
}
