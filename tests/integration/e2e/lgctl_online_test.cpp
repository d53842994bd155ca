/*
 * lgctl on the nftables gateway: a guest's bytes through the device as the
 * module counts them, its time left and VLAN, and a kick that sends it back
 * to the portal.
 */
#include "e2e_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

std::unique_ptr<cJSON, decltype(&cJSON_Delete)> online_rows()
{
	std::string out;
	EXPECT_EQ(lgctl("--json online", &out), 0) << out;
	return {cJSON_Parse(out.c_str()), cJSON_Delete};
}

double number(const cJSON *row, const char *key)
{
	return cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(row, key));
}

TEST_F(E2eTest, LgctlShowsAGuestsBytesAndKicksItBackToThePortal)
{
	int id = add_portal_of(LoginKind::onekey);
	start_daemon();
	auto guest = join("192.168.0.10", "02:00:00:00:00:10");
	std::string answer = browse(*guest);
	ASSERT_TRUE(at_portal(answer, id)) << answer;
	ASSERT_EQ(log_in(*guest, LoginKind::onekey, answer).result_class(), "ok");

	auto rows = online_rows();
	ASSERT_EQ(cJSON_GetArraySize(rows.get()), 1);
	const cJSON *row = cJSON_GetArrayItem(rows.get(), 0);
	double up_before = number(row, "up_bytes"), down_before = number(row, "down_bytes");
	EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(row, "mac")), "02:00:00:00:00:10");
	EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(row, "via")), "vlan guests");
	EXPECT_GT(number(row, "left"), 0);

	// a page from the internet: some bytes up, more down
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(on_internet(browse(*guest)));
	rows = online_rows();
	row = cJSON_GetArrayItem(rows.get(), 0);
	EXPECT_GT(number(row, "up_bytes"), up_before + 3 * 60);
	EXPECT_GT(number(row, "down_bytes"), down_before + 3 * strlen(testsupport::kInternetPage));

	std::string out;
	ASSERT_EQ(lgctl("kick ip 192.168.0.10", &out), 0) << out;
	EXPECT_EQ(online_count(), 0);
	EXPECT_TRUE(eventually([&] { return at_portal(browse(*guest), id); }, 5s));

	// a new session counts from 0
	answer = browse(*guest);
	ASSERT_EQ(log_in(*guest, LoginKind::onekey, answer).result_class(), "ok");
	rows = online_rows();
	EXPECT_LT(number(cJSON_GetArrayItem(rows.get(), 0), "down_bytes"), down_before + 3 * strlen(testsupport::kInternetPage));
}

/* The "ipv6" items of the first row of `lgctl --json online`; {"null"} when it shows none. */
std::vector<std::string> shown_ipv6()
{
	auto rows = online_rows();
	const cJSON *v6 = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(rows.get(), 0), "ipv6");
	if (cJSON_IsNull(v6))
		return {"null"};
	std::vector<std::string> items;
	const cJSON *a;
	cJSON_ArrayForEach(a, v6)
		items.push_back(cJSON_IsString(a) ? a->valuestring : "not a string");
	std::sort(items.begin(), items.end());
	return items;
}

/* A dual-stack guest's IPv6 addresses, the later ones too, shown while its session lasts. */
TEST_F(E2eTest, LgctlShowsTheIPv6AddressesAGuestIsLetThroughOn)
{
	int id = add_portal_of(LoginKind::onekey);
	announce_ipv6();
	start_daemon();
	auto guest = join("192.168.0.10", "02:00:00:00:00:10");
	const std::string v6 = guest->ipv6_addresses();
	const std::string addr = v6.substr(0, v6.find('\n'));
	ASSERT_EQ(addr.rfind("2001:db8:10:", 0), 0u) << v6;
	std::string answer = browse(*guest);
	ASSERT_TRUE(at_portal(answer, id)) << answer;
	ASSERT_EQ(log_in(*guest, LoginKind::onekey, answer).result_class(), "ok");

	// the address it used is learned, and so is one it takes later once it speaks from it
	guest->run("ping -6 -c1 -W1 " + std::string(testsupport::kInternetAddress6) + " >/dev/null 2>&1");
	EXPECT_TRUE(eventually([&] { return shown_ipv6() == std::vector<std::string>{addr}; }, 5s)) << shown_ipv6()[0];
	ASSERT_EQ(guest->run("ip -6 addr add 2001:db8:10::7e:1/64 dev eth0 nodad"), 0);
	guest->run("ping -6 -c1 -W1 -I 2001:db8:10::7e:1 " + std::string(testsupport::kInternetAddress6) +
		   " >/dev/null 2>&1");
	std::vector<std::string> both = {"2001:db8:10::7e:1", addr};
	std::sort(both.begin(), both.end());
	EXPECT_TRUE(eventually([&] { return shown_ipv6() == both; }, 5s)) << shown_ipv6().size();

	std::string table;
	ASSERT_EQ(lgctl("online", &table), 0) << table;
	EXPECT_TRUE(table.find(addr + ",2001:db8:10::7e:1") != std::string::npos ||
		    table.find("2001:db8:10::7e:1," + addr) != std::string::npos)
		<< table;
	// the module's own view, as its stand-in's tool shows it
	std::string learned;
	ASSERT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/portalctl addresses6 2>&1", &learned), 0) << learned;
	EXPECT_NE(learned.find("2001:db8:10::7e:1"), std::string::npos) << learned;
	ASSERT_EQ(lgctl("kick ip 192.168.0.10", &table), 0) << table;
	EXPECT_EQ(online_count(), 0);
}

} // namespace
