/*
 * The portal module on nftables and the session rows agree after a burst:
 * every login the module would not authorise (no neighbour entry, or one
 * that names another MAC) is undone, so rows and set elements match.
 */
#include "e2e_fixture.h"

#include "../portal/portal_rows.h"

#include <cstdio>
#include <set>

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

/* The addresses the nft backend's authorised set holds, read from its listing. */
std::set<std::string> set_addresses(const std::string &listing)
{
	std::set<std::string> out;
	for (size_t at = listing.find("192.168.0."); at != std::string::npos; at = listing.find("192.168.0.", at + 1)) {
		size_t end = listing.find_first_not_of("0123456789.", at);
		out.insert(listing.substr(at, end - at));
	}
	return out;
}

TEST_F(E2eTest, ABurstOfLoginsLeavesAsManyRowsAsSetElements)
{
	int id = add_portal_of(LoginKind::onekey);
	start_daemon();
	auto guest = join("192.168.0.10", "02:00:00:00:00:10");
	// a guest that met the portal page has talked to the device: its neighbour entry is there
	ASSERT_TRUE(at_portal(browse(*guest), id));

	// stations the device knows, but with nobody answering ARP for them; and
	// the real guest's address claimed with another MAC
	const int kAbsent = 40;
	std::vector<std::string> records;
	for (int i = 0; i < kAbsent; i++) {
		char ip[16], mac[18];
		snprintf(ip, sizeof(ip), "192.168.0.%d", 100 + i);
		snprintf(mac, sizeof(mac), "02:00:00:00:01:%02x", i);
		ASSERT_GT(portaltest::add_station(mac, ip, 0), 0);
		records.push_back(std::string("onekey~u~p~") + mac + "~" + ip + "~burst~" + std::to_string(id));
	}
	records.push_back("onekey~u~p~02:00:00:00:00:99~192.168.0.10~burst~" + std::to_string(id));
	records.push_back("onekey~u~p~02:00:00:00:00:10~192.168.0.10~burst~" + std::to_string(id));

	size_t before = results("portal.auth.result").size();
	for (const std::string &r : records)
		testsupport::bus_publish_text("auth.request.auth", r);
	ASSERT_TRUE(eventually([&] { return results("portal.auth.result").size() >= before + records.size(); }, 60s));
	auto got = results("portal.auth.result");
	size_t ok = 0, undone = 0;
	for (size_t i = before; i < got.size(); i++) {
		ok += got[i].data.rfind("0~", 0) == 0;
		undone += got[i].data.rfind("2~", 0) == 0;
	}
	EXPECT_EQ(ok, 1u) << "only the real guest's own pair";
	EXPECT_GE(undone, static_cast<size_t>(kAbsent)) << "the module would not authorise them";
	EXPECT_EQ(online_count(), 1);
	EXPECT_EQ(set_addresses(kernel_set()), std::set<std::string>{"192.168.0.10"}) << kernel_set();
	db_row_t *row = online_by_mac("02:00:00:00:00:10");
	EXPECT_NE(row, nullptr);
	free(row);
	EXPECT_TRUE(on_internet(browse(*guest)));
}

} // namespace
