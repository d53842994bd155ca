#include <gtest/gtest.h>

#include <string>

#include "ate/ate_log.h"

namespace {

struct MaskCase {
	const char *name;
	const char *text;
	const char *masked;
};

const MaskCase mask_cases[] = {
	{"single_setter", "nvram set WPA_PW s3cret", "nvram set WPA_PW ******"},
	{"setter_any_case", "nvram set meshpw s3cret", "nvram set meshpw ******"},
	{"quoted_value", "nvram set WPA_PW \"a b\" tail", "nvram set WPA_PW ****** tail"},
	{"batch_pairs", "nvram set MAC=02:00:00:00:00:01;WPA_PW=s3cret;MeshPW=m3sh;SN=1",
	 "nvram set MAC=02:00:00:00:00:01;WPA_PW=******;MeshPW=******;SN=1"},
	{"information_string", "success:SSID=x;WPA_PW=s3cret;DATA=1,2;MeshPW=m3sh;MeshGroupSn=g",
	 "success:SSID=x;WPA_PW=******;DATA=1,2;MeshPW=******;MeshGroupSn=g"},
	{"stored_key_with_separators", "success:WPA_PW=a;b c;d;DATA=1,2;MeshPW=x y;z;MeshGroupSn=g",
	 "success:WPA_PW=******;DATA=1,2;MeshPW=******;MeshGroupSn=g"},
	{"failed_batch_pair_in_a_reply", "success:error:WPA_PW=s3cret;SN=1;", "success:error:WPA_PW=******;SN=1;"},
	{"key_at_the_end", "success:MeshPW=m;3 sh", "success:MeshPW=******"},
	{"empty_value_stays_empty", "WPA_PW=;MeshPW=", "WPA_PW=;MeshPW="},
	{"not_a_whole_name", "XWPA_PW=abc MeshPWX=abc", "XWPA_PW=abc MeshPWX=abc"},
	{"other_text", "nvram set SSID WPA", "nvram set SSID WPA"},
};

class Mask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Mask, HidesKeyValues)
{
	EXPECT_EQ(ate_mask_text(GetParam().text), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(Cases, Mask, ::testing::ValuesIn(mask_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(MaskValue, ByKeyName)
{
	EXPECT_STREQ(ate_mask_value("wlan0.0_bss_wpapsk_key", "k"), "******");
	EXPECT_STREQ(ate_mask_value("VL_MESH_KEY", "k"), "******");
	EXPECT_STREQ(ate_mask_value("wpa_pw", "k"), "******");
	EXPECT_STREQ(ate_mask_value("wlan0.0_bss_ssid", "k"), "k");
}

} // namespace
