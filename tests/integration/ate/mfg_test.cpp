#include "ate_device.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

class AteSettings : public AteDevice {
protected:
	void SetUp() override
	{
		AteDevice::SetUp();
		start_board();
	}
	// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
	std::string info()
	{
		StationReply r = station("Velta_mfg htmlVersionInfo");
		EXPECT_EQ(r.rc, 0);
		return r.text;
	}
	/* The setting and its default both hold `value`. */
	void expect_default(const std::string &key, const std::string &value)
	{
		EXPECT_EQ(get(key), value) << key;
		EXPECT_EQ(get(key, "default"), value) << key << " (default)";
	}
};

TEST_F(AteSettings, MacWithEightBssWritesTheWholeFamily)
{
	set("wlan0_maxbss", "8");
	start_ate();
	ASSERT_EQ(station("nvram set mac 02:00:00:00:00:01").text, "success");
	// The factory store holds the address as bare hex digits, while the board and the information
	// string show it with colons.
	EXPECT_EQ(get("HW_NIC0_ADDR", "factory"), "020000000001");
	EXPECT_EQ(ctl("board-ctl mac_get"), "02:00:00:00:00:01");
	const struct {
		const char *key, *value;
	} family[] = {
		{"wlan0_mac", "02:00:00:00:00:02"}, {"wlan1_mac", "02:00:00:00:00:10"},
		{"wlan2_mac", "02:00:00:00:00:18"}, {"wan.mac", "02:00:00:00:00:20"},
	};
	for (const auto &f : family)
		expect_default(f.key, f.value);
	// Names by BSS index: the number is the index plus one, index 4 is the guest network, and
	// nullptr at index 5 means that no name may be written. The three radios share the list.
	const char *ssids[8] = {"VORLAN_000001", "VORLAN_000002", "VORLAN_000003", "VORLAN_000004",
				"VORLAN_Guest", nullptr, "VORLAN_000007", "VORLAN_000008"};
	for (int i = 0; i < 8; i++) {
		for (int radio = 0; radio < 3; radio++) {
			std::string key = "wlan" + std::to_string(radio) + "." + std::to_string(i) + "_bss_ssid";
			if (ssids[i])
				expect_default(key, ssids[i]);
			else
				EXPECT_EQ(get(key, "default"), "<unset>") << key;
		}
		std::string eq = "wlan0." + std::to_string(i) + "_bss_equal_name";
		if (ssids[i])
			expect_default(eq, "1");
		else
			EXPECT_EQ(get(eq), "<unset>");
	}
	// Index 8 is the first one beyond wlan0_maxbss.
	EXPECT_EQ(get("wlan0.8_bss_ssid"), "<unset>");
	EXPECT_EQ(get("set_default"), "1");
	EXPECT_EQ(root_.read_file("/var/systool.log"), "restore_db\nrestore_pic\n");
	EXPECT_NE(info().find("LANMAC=02:00:00:00:00:01;"), std::string::npos);
}

TEST_F(AteSettings, MacWithFourBssHasNoGuest)
{
	set("wlan0_maxbss", "4");
	start_ate();
	ASSERT_EQ(station("nvram set MAC 02:00:00:00:00:01").text, "success");
	EXPECT_EQ(get("wlan0.3_bss_ssid"), "VORLAN_000004");
	EXPECT_EQ(get("wlan0.4_bss_ssid"), "<unset>");
	// With four BSS the steps are plain: wlan0 would start at 02, wlan1 is at 02 + 4 = 06, and the
	// WAN two steps further at 0E.
	EXPECT_EQ(get("wlan1_mac"), "02:00:00:00:00:06");
	EXPECT_EQ(get("wan.mac"), "02:00:00:00:00:0E");
}

TEST_F(AteSettings, MaxBssOutsideOneToSixteenIsRefusedAndWritesNothing)
{
	start_ate();
	for (const char *bad : {"0", "17", "-3", ""}) {
		set("wlan0_maxbss", bad);
		EXPECT_EQ(station("nvram set MAC 02:00:00:00:00:01").text, "error:") << bad;
	}
	EXPECT_EQ(station("nvram set MAC 02:00:00:00:00").text, "error:");
	// A refused request must leave no part of the family behind, so the factory store, the
	// settings and the board's own address are all looked at.
	EXPECT_EQ(get("HW_NIC0_ADDR", "factory"), "<unset>");
	EXPECT_EQ(get("wlan0_mac"), "<unset>");
	EXPECT_EQ(get("wlan0.0_bss_ssid"), "<unset>");
	EXPECT_EQ(ctl("board-ctl mac_get"), "00:00:00:00:00:00");
}

// A station's command file: each reply beside its command, and a status
// for each outcome, the highest of them all.
TEST_F(AteSettings, StationFilePrintsEachReplyBesideItsCommand)
{
	set("wlan0_maxbss", "8");
	start_ate();
	root_.write_file("/station.txt", "nvram set MAC=02:00:00:00:00:01\n\nVelta_mfg nothing\r\n"
					 "nvram set SN=12345678901234567\n");
	const std::string station_cmd = bin_dir() + "/ate-station -t 15 ";
	std::string out;
	EXPECT_EQ(run_cmd(station_cmd + "-f " + root_.host("/station.txt") + " 127.0.0.1", &out), 3)
		<< "a failed pair ranks above an error reply";
	EXPECT_EQ(out, "nvram set MAC=02:00:00:00:00:01\tsuccess\n"
		       "Velta_mfg nothing\terror:\n"
		       "nvram set SN=12345678901234567\tsuccess:error:SN=12345678901234567;\n");

	root_.write_file("/error.txt", "Velta_mfg nothing\n");
	EXPECT_EQ(run_cmd(station_cmd + "-f " + root_.host("/error.txt") + " 127.0.0.1 >/dev/null"), 1);
	// nobody on that port: no reply, above everything else
	out.clear();
	EXPECT_EQ(run_cmd(station_cmd + "-t 1 -p 7330 -f " + root_.host("/station.txt") + " 127.0.0.1 2>/dev/null", &out),
		  4);
	EXPECT_EQ(out, "nvram set MAC=02:00:00:00:00:01\t(no reply)\nVelta_mfg nothing\t(no reply)\n"
		       "nvram set SN=12345678901234567\t(no reply)\n");
	EXPECT_EQ(run_cmd(station_cmd + "-f " + root_.host("/missing.txt") + " 127.0.0.1 2>/dev/null"), 2);
	EXPECT_EQ(run_cmd(station_cmd + "-x 127.0.0.1 envram 2>/dev/null"), 2);
}

TEST_F(AteSettings, BatchReportsTheFailedSetterPairs)
{
	set("wlan0_maxbss", "8");
	start_ate();
	StationReply r = station("nvram set MAC=02:00:00:00:00:01;SN=12345678901234567");
	EXPECT_EQ(r.text, "success:error:SN=12345678901234567;");
	EXPECT_EQ(r.rc, 3) << "a batch with a failed pair is no pass for the station";
	EXPECT_EQ(get("wlan0_mac"), "02:00:00:00:00:02");
	EXPECT_EQ(get("wan.mac", "default"), "02:00:00:00:00:20");
	EXPECT_EQ(get("VL_ATE_SN", "factory"), "<unset>");

	r = station("nvram set SN=123456789012345678;;noequals;=x;MTU_DHCP=1480");
	EXPECT_EQ(r.text, "success");
	EXPECT_EQ(r.rc, 0);
	EXPECT_EQ(get("VL_ATE_SN", "factory"), "123456789012345678");
	EXPECT_EQ(get("wan1.dynamicMTU"), "1480");
	EXPECT_EQ(get("wan1.dynamicMTU", "default"), "1480");

	/* the value is read like "%s": white space before it is skipped */
	EXPECT_EQ(station("nvram set SSID=\tLab").text, "success");
	EXPECT_EQ(get("wlan0.0_bss_ssid"), "Lab");

	EXPECT_EQ(station("nvram set mtu_dhcp=1400").text, "success");
	EXPECT_NE(ate_output().find("Unknown key : mtu_dhcp"), std::string::npos);
	EXPECT_EQ(get("wan1.dynamicMTU"), "1480");

	/* the pairs after a failure are still run */
	r = station("nvram set boot_wait=1;channel=11;wps=1");
	EXPECT_EQ(r.text, "success:error:boot_wait=1;");
	EXPECT_EQ(r.rc, 3);
	EXPECT_EQ(get("wlan2_channel"), "11");
	/* a pair past its limits is refused, never written cut short */
	EXPECT_EQ(station("nvram set MTU_PPPOE=" + std::string(130, '9')).text,
		  "success:error:MTU_PPPOE=" + std::string(130, '9') + ";");
	EXPECT_EQ(get("wan1.ppoe.mtu"), "<unset>");
}

TEST_F(AteSettings, SingleSettersByName)
{
	start_ate();
	// Run in order against one agent. SN is refused with 17 and with 19 digits, so it takes
	// exactly 18.
	const struct {
		const char *request, *reply;
	} cases[] = {
		{"nvram set BOOT_WAIT 1", "error:"},
		{"nvram set PIN 12345670", "success"},
		{"nvram set WPS 1", "success"},
		{"nvram set WAIT_TIME 5", "success"},
		{"nvram set MTU_DHCP 1480", "success"},	/* a batch text without "=": logged, not applied */
		{"nvram set SN 12345678901234567", "error:"},
		{"nvram set SN 1234567890123456789", "error:"},
		{"nvram set ssid Factory", "success"},
		{"nvram set COUNTRY DE", "success"},
		{"nvram set MeshID mesh-1", "success"},
		{"nvram set MeshGroupSn g-7", "success"},
		{"nvram set RFTestFlag 1", "success"},
		{"nvram set ThroughputTestFlag 1", "success"},
		{"nvram set FinishTestFlag 2", "success"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(station(c.request).text, c.reply) << c.request;
	EXPECT_EQ(get("wan1.dynamicMTU"), "<unset>");
	EXPECT_NE(ate_output().find("MTU_DHCP not applied: a network key is set only as a pair, MTU_DHCP=VALUE"),
		  std::string::npos);
	EXPECT_EQ(get("wlan2.0_bss_ssid", "default"), "Factory");
	EXPECT_EQ(get("ims.countrycode"), "DE");
	EXPECT_EQ(get("wlan2_countrycode", "default"), "DE");
	EXPECT_EQ(get("VL_MESH_ID", "factory"), "mesh-1");
	EXPECT_EQ(get("VL_GROUP_SN", "factory"), "g-7");
	EXPECT_EQ(get("VL_RF_TSFLAG", "factory"), "1");
	EXPECT_EQ(get("VL_THRPUT_TSTFLAG", "factory"), "1");
	EXPECT_EQ(get("VL_FINISH_TSTFLAG", "factory"), "2");
}

TEST_F(AteSettings, PowerShowsInTheInformationString)
{
	start_ate();
	ASSERT_EQ(station("nvram set MAXPOWER 1").text, "success");
	EXPECT_EQ(get("wl2g.public.power", "default"), "middle");
	std::string s = info();
	// MAXPOWER repeats the 2G value: 1 is stored as "middle" and reads back as 1. The leading
	// semicolon in the pattern ties it to a whole field name.
	EXPECT_NE(s.find(";MAXPOWER=1;MAXPOWER_2G=1;MAXPOWER_5G=0;"), std::string::npos) << s;
	ASSERT_EQ(station("nvram set MAXPOWER 2").text, "success");
	EXPECT_NE(info().find(";MAXPOWER=2;MAXPOWER_2G=2;"), std::string::npos);
	// A level outside the known ones is accepted, but empties the setting, which then reads as 0.
	ASSERT_EQ(station("nvram set MAXPOWER 7").text, "success");
	EXPECT_EQ(get("wl2g.public.power"), "");
	EXPECT_NE(info().find(";MAXPOWER=0;MAXPOWER_2G=0;"), std::string::npos);
}

TEST_F(AteSettings, ChannelWritesThreeSettingsAndTellsTheWifiModule)
{
	Broker broker(root_);
	start_ate();
	std::string bus;
	// The subscriber ends after two messages, one for each of the two channel requests, or after
	// 30 s. %l prints the payload length, %p the payload.
	Process sub({"mosquitto_sub", "-t", "api.wifi", "-C", "2", "-F", "%l %p", "-W", "30"},
		    root_.host("/var/sub.log"));
	// Gives the subscription time to reach the broker; a message that is not retained and comes
	// earlier would be lost.
	std::this_thread::sleep_for(500ms);
	ASSERT_EQ(station("nvram set CHANNEL 6").text, "success");
	for (const char *k : {"wlan0_channel", "wlan1_channel", "wlan2_channel"})
		EXPECT_EQ(get(k, "default"), "6") << k;
	ASSERT_EQ(station("wlctrl SET_CHANNEL 11").text, "success");
	EXPECT_EQ(get("wlan1_channel"), "11");
	ASSERT_NE(sub.wait(15s), -1) << sub.output();
	// "op=18" has 5 characters but the length is 6, as the payload includes its terminating zero.
	// That zero is added as a char because a string literal would be cut off at it.
	EXPECT_EQ(sub.output(), std::string("6 op=18") + '\0' + "\n6 op=18" + '\0' + "\n");
	EXPECT_NE(ate_output().find("nvram set CHANNEL"), std::string::npos);
}

TEST_F(AteSettings, BootWaitFlagLandsUnderRFTestFlag)
{
	start_ate();
	ASSERT_EQ(station("nvram set BootWaitFlag 1").text, "success");
	// The factory key is named RFTestFlag, yet the request RFTestFlag itself writes VL_RF_TSFLAG,
	// so the two do not collide.
	EXPECT_EQ(get("RFTestFlag", "factory"), "1");
	EXPECT_NE(info().find(";BootWaitFlag=1;"), std::string::npos);
}

TEST_F(AteSettings, InformationStringFieldsInOrder)
{
	set("wans.flag", "2");
	set("wan1.macaddr", "02:00:00:00:00:21");
	set("wan2.macaddr", "02:00:00:00:00:22");
	set("sys.targets", "en");
	set("wlan0.0_bss_ssid", "Home");
	set("wlan0_wps_pin", "12345670");
	set("wan1.uprate", "100");
	set("wan1.downrate", "200");
	set("wlan0_countrycode", "US");
	set("wl5g.public.power", "high");
	set("HW_NIC0_ADDR", "aabbccddeeff", "factory");
	set("VL_ATE_SN", "123456789012345678", "factory");
	set("VL_MESH_ID", "mid", "factory");
	root_.write_file("/etc/version", "V2.3.4\n");
	start_ate();
	// Compares the entire string, so a field added, moved or renamed fails here. DATA is uprate,
	// then downrate; MAXPOWER stays 0 though 5G is "high" (2), as it follows 2G alone. RFTestFlag
	// reads 0 with nothing stored, because the agent turns an empty flag into 0 when it starts.
	// The last field has no semicolon after it.
	EXPECT_EQ(info(), "success:HV=V1.0;SV=V2.3.4;LANMAC=aa:bb:cc:dd:ee:ff;WAN1MAC=02:00:00:00:00:21;"
			  "WAN2MAC=02:00:00:00:00:22;LANGUAGEINFO=en;SSID=Home;PIN=12345670;WPA_PW=;"
			  "DATA=100,200;COUNTRY=US;MAXPOWER=0;MAXPOWER_2G=0;MAXPOWER_5G=2;"
			  "SN=123456789012345678;RFTestFlag=0;ThroughputTestFlag=;FinishTestFlag=;"
			  "BootWaitFlag=;MeshID=mid;MeshPW=;MeshGroupSn=");
}

} // namespace
