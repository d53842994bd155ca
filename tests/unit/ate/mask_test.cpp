/*
 * Checks that key values are replaced by six asterisks before a text is logged, while the rest
 * stays readable. ate_mask_text has to find the names and the ends of their values in free text;
 * ate_mask_value decides from a setting's name alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "ate/ate_log.h"

namespace {

struct MaskCase {
	const char *name;
	const char *text;
	const char *masked;
};

// Where a value ends depends on the form of the text. After "nvram set WPA_PW " everything to the
// end is the value, even ";SN=...". In a list of pairs it ends only before a semicolon followed by
// a name that is recognised: ";SN=1" ends it, but ";word=secret" is taken as part of the key and
// hidden with it. An empty value gets no asterisks, and a name inside a longer word, as in
// XWPA_PW, does not count.
const MaskCase mask_cases[] = {
	{"single_setter", "nvram set WPA_PW s3cret", "nvram set WPA_PW ******"},
	{"setter_any_case", "nvram set meshpw s3cret", "nvram set meshpw ******"},
	/* a value with spaces keeps its later words, quoted or not */
	{"quoted_value", "nvram set WPA_PW \"a b\" tail", "nvram set WPA_PW ******"},
	{"words_after_the_value", "nvram set WPA_PW my secret words", "nvram set WPA_PW ******"},
	{"single_value_holding_pairs", "nvram set WPA_PW pa55;SN=123456789012345678",
	 "nvram set WPA_PW ******"},
	{"pair_holding_a_pair", "WPA_PW=pa55;word=secret", "WPA_PW=******"},
	{"batch_pair_holding_a_pair", "nvram set MAC=x;WPA_PW=pa55;word=secret;SN=1",
	 "nvram set MAC=x;WPA_PW=******;SN=1"},
	{"pair_with_spaces", "nvram set MAC=x;wpa_pw=a b c;channel=6", "nvram set MAC=x;wpa_pw=******;channel=6"},
	{"information_string_key_holding_a_pair",
	 "success:SSID=x;WPA_PW=pa55;word=secret;DATA=1,2;MeshPW=m;z=q;MeshGroupSn=g",
	 "success:SSID=x;WPA_PW=******;DATA=1,2;MeshPW=******;MeshGroupSn=g"},
	{"colon_separator", "nvram set WPA_PW:secret", "nvram set WPA_PW:******"},
	{"spaced_separator", "nvram set MeshPW = m3sh", "nvram set MeshPW = ******"},
	{"other_separator", "nvram set MeshPW/m3sh x", "nvram set MeshPW/******"},
	{"value_starting_with_punctuation", "WPA_PW=!s3cret", "WPA_PW=******"},
	{"quote_right_after_the_name", "nvram set WPA_PW\"s3cret\"", "nvram set WPA_PW******"},
	{"setting_names", "setting wlan0.0_bss_wpapsk_key=k1 and VL_MESH_KEY k2",
	 "setting wlan0.0_bss_wpapsk_key=******"},
	{"wan_macs_end_a_value", "success:MeshPW=m;WAN2MAC=02:00:00:00:00:01;x", "success:MeshPW=******;WAN2MAC=02:00:00:00:00:01;x"},
	{"name_without_value", "nvram set WPA_PW", "nvram set WPA_PW"},
	{"name_then_semicolon", "WPA_PW;SN=1", "WPA_PW;SN=1"},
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
	// The whole output is compared, so a row fails both when part of a key shows and when too much
	// is hidden.
	EXPECT_EQ(ate_mask_text(GetParam().text), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(Cases, Mask, ::testing::ValuesIn(mask_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(MaskValue, ByKeyName)
{
	EXPECT_STREQ(ate_mask_value("wlan0.0_bss_wpapsk_key", "k"), "******");
	EXPECT_STREQ(ate_mask_value("VL_MESH_KEY", "k"), "******");
	// Names match in any letter case, as they do in ate_mask_text.
	EXPECT_STREQ(ate_mask_value("wpa_pw", "k"), "******");
	// A setting that holds no key comes back unchanged.
	EXPECT_STREQ(ate_mask_value("wlan0.0_bss_ssid", "k"), "k");
}

} // namespace
