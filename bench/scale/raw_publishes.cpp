/*
 * Publishes five messages per guest through a client of its own and takes the time until the watch
 * has heard them all. Publishing only hands messages to the library, so the clock stops at the
 * last arrival, not at the last call.
 */
#include "raw_publishes.h"

#include <cstdio>

using namespace std::chrono_literals;

double raw_publishes_s(Watch &watch, const std::string &node, const std::vector<Guest> &guests)
{
	BusClient raw;
	// No filters and no callback: this client only sends, and -1 keeps the library's window.
	if (!raw.connect({}, nullptr, -1))
		return -1;
	const std::string mesh = "scale-ref/mesh/" + node + "/";
	const std::string table = "/var/mem.db~auth-online";
	watch.mark();
	auto start = Watch::Clock::now();
	for (const Guest &g : guests) {
		std::string tc = "op=4,string_info=" + g.mac + "~" + std::to_string(g.up) + "~" + std::to_string(g.down);
		std::string conn = "op=10,string_info=" + g.ip + "~" + std::to_string(g.conn_limit);
		if (!raw.publish_text(mesh + "auth.user.online", g.announcement) ||
		    !raw.publish_text("scale-ref/api.tc", tc) || !raw.publish_text("scale-ref/api.connect_limit", conn) ||
		    !raw.publish_text("scale-ref/mesh.sync.table", table) ||
		    !raw.publish(mesh + "auth.update.online.users", nullptr, 0))
			return -1;
	}
	// Five publishes per guest, so 1000 guests make 5000; this must match the loop above.
	int expected = static_cast<int>(guests.size()) * 5;
	if (!watch.wait_count(REFERENCE, expected, 120s)) {
		fprintf(stderr, "scale_bench: %d of %d reference messages heard\n", watch.count(REFERENCE), expected);
		return -1;
	}
	return std::chrono::duration<double>(watch.last(REFERENCE) - start).count();
}
