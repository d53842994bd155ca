/*
 * Checks conversion of MAC addresses between text and six bytes, and in-place case change. The
 * parser accepts ':' or '-' as long as one address does not mix them, while the formatter writes
 * upper case with ':'. A refused conversion must leave its output as it was, so the tests fill the
 * outputs with known content first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sysutil.h"

namespace {

struct MacCase {
	const char *text;
	bool valid;
	// Compared only for valid rows; refused rows leave it zero.
	unsigned char bytes[6];
};

// GoogleTest finds this overload by the argument's type and prints the text in place of the
// struct's raw bytes.
void PrintTo(const MacCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class MacParse : public ::testing::TestWithParam<MacCase> {};

TEST_P(MacParse, ParsesOnlyWholeAddresses)
{
	const MacCase &c = GetParam();
	unsigned char out[6];
	// The fill exposes partial writes: "00:11:22:33:44:5g" has five good bytes before the bad one,
	// and none of them may reach out.
	memset(out, 0xee, sizeof(out));
	EXPECT_EQ(mac_str_to_bin(c.text, out) != 0, c.valid);
	if (c.valid) {
		EXPECT_EQ(memcmp(out, c.bytes, 6), 0);
	} else {
		for (unsigned char b : out)
			EXPECT_EQ(b, 0xee);
	}
}

INSTANTIATE_TEST_SUITE_P(Texts, MacParse, ::testing::Values(
	MacCase{"00:11:22:33:44:55", true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
	MacCase{"aa:bb:cc:dd:ee:ff", true, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
	MacCase{"Aa:bB:0c:D0:e1:F2", true, {0xaa, 0xbb, 0x0c, 0xd0, 0xe1, 0xf2}},
	MacCase{"00-1A-2b-3C-4d-5E", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
	MacCase{"00:11:22:33:44", false, {}},
	MacCase{"00:11:22:33:44:5", false, {}},
	MacCase{"00:11:22:33:44:55:", false, {}},
	MacCase{"00:11:22:33:44:55x", false, {}},
	MacCase{" 00:11:22:33:44:55", false, {}},
	MacCase{"00:11:22:33:44:5g", false, {}},
	MacCase{"0x:11:22:33:44:55", false, {}},
	MacCase{"00:11-22:33:44:55", false, {}},
	MacCase{"00.11.22.33.44.55", false, {}},
	MacCase{"001122334455", false, {}},
	MacCase{"0011:22:33:44:55:", false, {}},
	MacCase{"", false, {}}));

TEST(MacParseNull, RefusesNull)
{
	unsigned char out[6];
	EXPECT_EQ(mac_str_to_bin(nullptr, out), 0);
	EXPECT_EQ(mac_str_to_bin("00:11:22:33:44:55", nullptr), 0);
}

TEST(MacText, UpperCaseWithColonsAndNeeds18Bytes)
{
	const unsigned char mac[6] = {0x00, 0x1a, 0xbc, 0xde, 0xf0, 0x09};
	// Twelve digits, five colons and the NUL make 18.
	char buf[18];
	EXPECT_EQ(mac_bin_to_str(mac, buf, sizeof(buf)), buf);
	EXPECT_STREQ(buf, "00:1A:BC:DE:F0:09");

	// The 17 characters would fit but not their NUL, so the call returns NULL without writing a
	// shortened address.
	char small[17] = "untouched";
	EXPECT_EQ(mac_bin_to_str(mac, small, sizeof(small)), nullptr);
	EXPECT_STREQ(small, "untouched");
}

TEST(MacText, RoundTrips)
{
	unsigned char mac[6];
	char buf[18];
	ASSERT_NE(mac_str_to_bin("de-ad-be-ef-00-01", mac), 0);
	EXPECT_STREQ(mac_bin_to_str(mac, buf, sizeof(buf)), "DE:AD:BE:EF:00:01");
}

TEST(CaseChange, InPlace)
{
	// The byte 0xe4 is outside ASCII and must pass through both changes as it is.
	char s[] = "Ab-1z\xe4";
	EXPECT_EQ(str_to_upper(s), s);
	EXPECT_STREQ(s, "AB-1Z\xe4");
	EXPECT_EQ(str_to_lower(s), s);
	EXPECT_STREQ(s, "ab-1z\xe4");
	EXPECT_EQ(str_to_upper(nullptr), nullptr);
}

} // namespace
