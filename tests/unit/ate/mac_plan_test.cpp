/*
 * Checks the addresses and network names that ate_plan_macs derives from one base address and a
 * BSS count, then the inputs it refuses. The carry between address bytes is also tested directly,
 * through ifaddrs_mac_increase.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ate/mfg.h"
#include "systool.h"

namespace {

struct PlanCase {
	const char *name;
	const char *base;
	int maxbss;
	const char *nic, *wlan0, *wlan1, *wlan2, *wan;
	std::vector<std::string> ssids;	/* per BSS, "" where nothing is written */
};

// The names count up from the base's last three bytes: base ...FF:F0 with 16 BSS ends at
// VORLAN_00FFFF, which is F0 + 15. In the rows with 8 and 16 BSS, index 4 is the guest name and
// index 5 stays empty; with 4 or fewer there is no guest.
const PlanCase plan_cases[] = {
	{"eight_bss", "02:00:00:00:00:01", 8, "020000000001", "02:00:00:00:00:02", "02:00:00:00:00:10",
	 "02:00:00:00:00:18", "02:00:00:00:00:20",
	 {"VORLAN_000001", "VORLAN_000002", "VORLAN_000003", "VORLAN_000004", "VORLAN_Guest", "",
	  "VORLAN_000007", "VORLAN_000008"}},
	{"four_bss_no_guest", "02:00:00:00:00:01", 4, "020000000001", "02:00:00:00:00:02",
	 "02:00:00:00:00:06", "02:00:00:00:00:0A", "02:00:00:00:00:0E",
	 {"VORLAN_000001", "VORLAN_000002", "VORLAN_000003", "VORLAN_000004"}},
	{"one_bss", "aa:bb:cc:dd:ee:0f", 1, "aabbccddee0f", "AA:BB:CC:DD:EE:10", "AA:BB:CC:DD:EE:11",
	 "AA:BB:CC:DD:EE:12", "AA:BB:CC:DD:EE:13", {"VORLAN_DDEE0F"}},
	{"sixteen_bss_carry", "02:00:00:00:ff:f0", 16, "02000000fff0", "02:00:00:01:00:00",
	 "02:00:00:01:00:10", "02:00:00:01:00:20", "02:00:00:01:00:30",
	 {"VORLAN_00FFF0", "VORLAN_00FFF1", "VORLAN_00FFF2", "VORLAN_00FFF3", "VORLAN_Guest", "",
	  "VORLAN_00FFF6", "VORLAN_00FFF7", "VORLAN_00FFF8", "VORLAN_00FFF9", "VORLAN_00FFFA",
	  "VORLAN_00FFFB", "VORLAN_00FFFC", "VORLAN_00FFFD", "VORLAN_00FFFE", "VORLAN_00FFFF"}},
	{"dash_separators_keep_digit_case", "02-aB-00-00-00-01", 2, "02aB00000001", "02:AB:00:00:00:02",
	 "02:AB:00:00:00:04", "02:AB:00:00:00:06", "02:AB:00:00:00:08",
	 {"VORLAN_000001", "VORLAN_000002"}},
};

class MacPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(MacPlan, DerivesEveryValue)
{
	const PlanCase &c = GetParam();
	// Not initialised here, so the empty names expected below must be written by ate_plan_macs
	// itself.
	ate_mac_plan_t plan;
	ASSERT_EQ(ate_plan_macs(c.base, c.maxbss, &plan), 0);
	EXPECT_STREQ(plan.nic_digits, c.nic);
	EXPECT_STREQ(plan.wlan0_mac, c.wlan0);
	EXPECT_STREQ(plan.wlan1_mac, c.wlan1);
	EXPECT_STREQ(plan.wlan2_mac, c.wlan2);
	EXPECT_STREQ(plan.wan_mac, c.wan);
	// Runs past the row's own list up to ATE_MAX_BSS: unused slots must be empty strings.
	for (int i = 0; i < ATE_MAX_BSS; i++) {
		std::string want = i < static_cast<int>(c.ssids.size()) ? c.ssids[i] : "";
		EXPECT_EQ(plan.ssid[i], want) << "BSS " << i;
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, MacPlan, ::testing::ValuesIn(plan_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(MacPlanRefuses, BssCountOutsideOneToSixteenAndBadAddresses)
{
	ate_mac_plan_t plan;
	for (int bad : {0, -1, 17, 100})
		EXPECT_EQ(ate_plan_macs("02:00:00:00:00:01", bad, &plan), 1) << bad;
	// Twelve digits without separators are refused as input, although nic_digits has that form.
	for (const char *bad : {"", "02:00:00:00:00", "02:00:00:00:00:0g", "020000000001"})
		EXPECT_EQ(ate_plan_macs(bad, 8, &plan), 1) << bad;
}

TEST(MacIncrease, CarriesIntoEarlierBytes)
{
	unsigned char mac[6] = {0x02, 0, 0, 0xff, 0xff, 0xff};
	// The second argument is the index of the byte to raise by one, not an amount: FF:FF:FF
	// becomes 00:00:00 and byte 2 goes from 0 to 1. Index 6 is past the address.
	ASSERT_EQ(ifaddrs_mac_increase(mac, 5), 0);
	const unsigned char want[6] = {0x02, 0, 1, 0, 0, 0};
	EXPECT_EQ(std::vector<unsigned char>(mac, mac + 6), std::vector<unsigned char>(want, want + 6));
	EXPECT_EQ(ifaddrs_mac_increase(mac, 6), -1);
}

} // namespace
