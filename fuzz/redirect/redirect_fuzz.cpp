// Both redirect servers' handlers, with the requests their parser makes of
// the stream: "redirect1" (4433, plain) and "https2http" (443, TLS; also the
// captive-portal API path), over real tables of a device root of its own.
// The first byte picks the server (bit 0), the guest (bit 1: a station of a
// portal's SSID, else one the mesh does not know) and the size of the
// pieces the stream arrives in (the rest: 0 for all at once).
#include <arpa/inet.h>

#include <cstdlib>

#include "fuzz/redirect/feed.h"
#include "fuzz/support/device_files.h"
#include "lychgate/portal/portal.h"
#include "lychgate/web/redirect.h"
#include "tables/mesh/sta.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"

namespace {

const char guest_ip[] = "127.0.0.5";
const char stranger_ip[] = "127.0.0.3";

bool add_row(db_table_t *t, db_val_t *v) { return t && t->add(t, v) != 0; }

/* A portal on the SSID "Guest" and a station on it; false when a table is not there. */
bool make_tables()
{
	db_val_t portal[PORTAL_COL_NUM] = {};
	portal[PORTAL_COL_NAME].s = const_cast<char *>("guests");
	portal[PORTAL_COL_AUTH_TYPE].i = WEB_AUTH_TYPE_PASSWORD;
	db_table_t *auth_tb = get_portal_auth_table();
	if (!auth_tb)
		return false;
	int id = auth_tb->add(auth_tb, portal);

	db_val_t inf[PORTAL_INF_COL_NUM] = {};
	inf[PORTAL_INF_COL_INF].s = const_cast<char *>("Guest");
	inf[PORTAL_INF_COL_WIRELESS].i = 1;
	inf[PORTAL_INF_COL_AUTHID].i = id;

	db_val_t sta[MESH_STA_COL_NUM] = {};
	sta[MESH_STA_COL_IP].s = const_cast<char *>(guest_ip);
	sta[MESH_STA_COL_MAC].s = const_cast<char *>("02:00:00:00:00:05");
	sta[MESH_STA_COL_FREQ_BAND].i = 1;
	sta[MESH_STA_COL_SSID].s = const_cast<char *>("Guest");
	return id != 0 && add_row(get_portal_interface_table(), inf) && add_row(get_mesh_sta_table(), sta);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::scratch_root();
	/* the responses' hex dumps too */
	fuzz::write_root_file("/cfg/settings.cfm", "debug.portal=4\nlan.portal_ip=192.168.244.1\n");
	fuzz::write_root_file("/webroot/portal_https2http.html", "<html><body>go to http</body></html>\n");
	fuzz::silence_stdout();
	if (!make_tables())
		abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	bool tls = data[0] & 1;
	https_conn_t peer{};
	peer.fd = -1;
	peer.addr.sin_family = AF_INET;
	peer.addr.sin_port = htons(40000);
	inet_pton(AF_INET, data[0] & 2 ? guest_ip : stranger_ip, &peer.addr.sin_addr);
	fuzz::feed_connection(tls, data[0] >> 2, data + 1, size - 1, [&](const https_req_t &parsed) {
		https_req_t req = parsed;
		if (tls)
			portal_https_to_http(443, &peer, &req);
		else
			portal_https_rd(4433, &peer, &req);
	});
	return 0;
}
