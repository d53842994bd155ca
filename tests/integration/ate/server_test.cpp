#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "ate_device.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

class AteServer : public AteDevice {
protected:
	void SetUp() override
	{
		AteDevice::SetUp();
		start_board();
		start_ate();
	}
};

struct DispatchCase {
	const char *request;
	const char *reply;
};

TEST_F(AteServer, TopLevelDispatchMatchesWholeWordsWithCase)
{
	const DispatchCase cases[] = {
		{"envram", "success"},
		{"envram extra words", "success"},
		{"nvramx", "error:"},
		{"Nvram set SSID x", "error:"},
		{"Envram", "error:"},
		{"test", "error:"},
		{"", "error:"},
		{"  ledtest on", "error:"},
		{"ledtest ON", "error:"},
		{"ledtest onn", "error:"},
		{"nvram get SSID", "error:"},
		{"nvram set", "error:"},
		{"nvram set SSID", "error:"},
		{"Velta_mfg", "error:"},
		{"Velta_mfg check", "error:"},
		{"Velta_mfg check USB", "error:"},
		{"Velta_mfg check usb3.0 f", "error:"},
		{"Velta_mfg check WPSButton", "success"},
		{"Velta_mfg CHECK WIFIButton", "success"},
		{"Velta_mfg check LED", "success"},
		{"Velta_mfg check wpsbutton", "error:"},
		{"Velta_mfg nothing", "error:"},
		{"wlctrl set_ant 1", "success:"},
		{"wlctrl set_channel", "success:"},
		{"qca", "error:cmd not find"},
		{"qca   ", "error:cmd not find"},
	};
	for (const auto &c : cases) {
		StationReply r = station(c.request);
		EXPECT_EQ(r.text, c.reply) << "[" << c.request << "]";
		EXPECT_EQ(r.rc, std::string(c.reply).rfind("success", 0) == 0 ? 0 : 1) << c.request;
	}
	EXPECT_NE(ate_output().find("here is test..."), std::string::npos);
}

TEST_F(AteServer, RepliesAreWholeBlocksAndEqualForEqualText)
{
	std::string a, b;
	ASSERT_TRUE(raw(station_encrypt("envram"), &a));
	ASSERT_TRUE(raw(station_encrypt("envram"), &b));
	EXPECT_EQ(a.size(), 16u);
	EXPECT_EQ(a, b);
	EXPECT_EQ(station_decrypt(a), std::string("success") + std::string(9, '\0'));
}

TEST_F(AteServer, ShortDatagramIsCompletedWithZeros)
{
	/*
	 * 20 bytes: the first block is "nvram set SSID x", the second the last 4
	 * bytes and 12 zeros. Four bytes are chosen so that this second block
	 * decrypts to one letter and a zero: the letter ends up in the SSID only
	 * when the block is completed with zeros.
	 */
	std::string first = station_encrypt("nvram set SSID x");
	ASSERT_EQ(first.size(), 16u);
	std::string tail, expected;
	for (uint32_t n = 0; tail.empty(); n++) {
		std::string four(reinterpret_cast<const char *>(&n), 4);
		std::string plain = station_decrypt(first + four + std::string(12, '\0'));
		if (isalnum(static_cast<unsigned char>(plain[16])) && plain[17] == '\0') {
			tail = four;
			expected = std::string("x") + plain[16];
		}
	}
	std::string reply;
	/* a longer datagram first, so stale bytes would follow the short one */
	ASSERT_TRUE(raw(station_encrypt("envram " + std::string(40, 'z')), &reply));
	ASSERT_TRUE(raw(first + tail, &reply));
	EXPECT_EQ(station_decrypt(reply).c_str(), std::string("success"));
	EXPECT_EQ(get("wlan0.0_bss_ssid"), expected);
	ASSERT_TRUE(raw("", &reply));
	EXPECT_EQ(station_decrypt(reply).c_str(), std::string("error:"));
}

TEST_F(AteServer, OverLongDatagramIsRefusedAndNotRun)
{
	std::string reply;
	/* 2080 bytes still leave room for the terminator; 2081 do not */
	ASSERT_TRUE(raw(station_encrypt("envram" + std::string(2074, ' ')), &reply));
	EXPECT_EQ(station_decrypt(reply).c_str(), std::string("success"));
	for (size_t len : {2081u, 2096u, 2112u, 4000u}) {
		std::string long_cmd = "nvram set SSID " + std::string(len, 'x');
		ASSERT_TRUE(raw(station_encrypt(long_cmd).substr(0, len), &reply)) << len;
		EXPECT_EQ(station_decrypt(reply).c_str(), std::string("error:Exceeded the maximum data length")) << len;
	}
	EXPECT_EQ(get("wlan0.0_bss_ssid"), "<unset>");
	EXPECT_GE(count_in_output("Exceeded the maximum data length"), 4u);
	StationReply r = station("nvram set SSID " + std::string(2100, 'y'));
	EXPECT_EQ(r.text, "error:Exceeded the maximum data length");
	EXPECT_EQ(r.rc, 1);
}

TEST_F(AteServer, QuotedNameStaysOneWordWithItsQuotes)
{
	EXPECT_EQ(station("nvram set SSID \"My Net\"").text, "success");
	EXPECT_EQ(get("wlan0.0_bss_ssid"), "\"My Net\"");
	/* an unmatched quote counts no words, but the words are still dispatched */
	EXPECT_EQ(station("nvram set SSID \"open end").text, "success");
	EXPECT_EQ(get("wlan1.0_bss_ssid"), "\"open end");
	EXPECT_EQ(station("wlctrl set_channel \"6").text, "success:") << "count 0 is not three words";
}

TEST_F(AteServer, RepeatedRequestIsAnsweredEachTimeAndLoggedOncePerSecond)
{
	EXPECT_EQ(station("envram").rc, 0);
	EXPECT_EQ(station("envram").rc, 0);
	EXPECT_EQ(count_in_output("recv << [envram]"), 1u);
	EXPECT_EQ(count_in_output("send >> [success]"), 1u);
	std::this_thread::sleep_for(2100ms);
	EXPECT_EQ(station("envram").rc, 0);
	EXPECT_EQ(count_in_output("recv << [envram]"), 2u);
}

TEST_F(AteServer, SecondInstanceEndsWithoutASocket)
{
	Process second({bin_dir() + "/ate"}, root_.host("/var/ate2.log"));
	ASSERT_NE(second.wait(10s), -1);
	EXPECT_NE(second.output().find("ignore reset msg, because ate is running already."), std::string::npos);
	EXPECT_EQ(second.output().find("socket"), std::string::npos);
	EXPECT_EQ(second.output().find("ate start"), std::string::npos);
	EXPECT_EQ(station("envram").text, "success") << "the first one serves on";
}

TEST_F(AteServer, WritesItsPidFile)
{
	EXPECT_EQ(root_.read_file("/var/ate.pid"), std::to_string(ate_->pid()));
}

TEST_F(AteServer, KeysNeverShowInTheLog)
{
	EXPECT_EQ(station("nvram set WPA_PW wifisecret1").text, "success");
	EXPECT_EQ(station("nvram set MeshPW meshsecret2").text, "success");
	EXPECT_EQ(station("nvram set WPA_PW=wifisecret3;MeshPW=meshsecret4").text, "success");
	StationReply info = station("Velta_mfg htmlVersionInfo");
	EXPECT_NE(info.text.find("WPA_PW=wifisecret3;"), std::string::npos) << "the station gets the value";
	EXPECT_NE(info.text.find("MeshPW=meshsecret4;"), std::string::npos);
	EXPECT_EQ(get("wlan0.0_bss_wpapsk_key", "default"), "wifisecret3");
	/* a stored key may hold ';' and spaces: none of it shows in the logged reply */
	set("wlan0.0_bss_wpapsk_key", "wifi;se cret5");
	set("VL_MESH_KEY", "mesh; se;cret6", "factory");
	info = station("Velta_mfg htmlVersionInfo");
	EXPECT_NE(info.text.find("WPA_PW=wifi;se cret5;DATA="), std::string::npos) << info.text;
	/* a refused pair comes back in the reply, and is masked in its log line */
	std::string refused;
	for (int i = 0; i < 13; i++)
		refused += "longsecret";
	EXPECT_EQ(station("nvram set WPA_PW=" + refused).text, "success:error:WPA_PW=" + refused + ";");
	/* a key named by its setting is no batch key, and still not logged */
	EXPECT_EQ(station("nvram set wlan0.0_bss_wpapsk_key=wifisecret7").text, "success");
	/* a pair inside a key, a malformed separator, later words: all of it is the key's */
	EXPECT_EQ(station("nvram set WPA_PW=pa55;word=secret8").text, "success");
	EXPECT_EQ(station("nvram set WPA_PW:secret9").text, "success");
	EXPECT_EQ(station("nvram set WPA_PW my secret10").text, "success");
	std::string log = ate_output();
	for (const char *secret : {"wifisecret1", "meshsecret2", "wifisecret3", "meshsecret4", "cret5",
				   "cret6", "longsecret", "wifisecret7", "pa55", "secret8", "secret9",
				   "secret10"})
		EXPECT_EQ(log.find(secret), std::string::npos) << secret;
	EXPECT_NE(log.find("WPA_PW=******"), std::string::npos);
}

TEST_F(AteServer, RestoreAndRebootAreRecordedAndAnswered)
{
	EXPECT_EQ(station("Velta_mfg DEFAULT").text, "success");
	EXPECT_EQ(root_.read_file("/var/mm.txt"), "Restore\n");
	EXPECT_EQ(root_.read_file("/var/systool.log"), "restore_reboot\n");
	EXPECT_NE(ate_output().find("restoring and rebooting ... reason: ate"), std::string::npos);
	EXPECT_EQ(station("Velta_mfg reboot").text, "success");
	EXPECT_EQ(root_.read_file("/var/systool.log"), "restore_reboot\nreboot\n");
	EXPECT_EQ(get("reason.reboot"), "ate");
}

long resident_kb(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("VmRSS:", 0) == 0)
			return std::stol(line.substr(6));
	return -1;
}

class AteFuzz : public AteDevice {};

/* Random datagrams: each answered, the agent stays up, its memory stays flat. */
TEST_F(AteFuzz, TenThousandRandomDatagrams)
{
	start_board();
	/* no allocator quarantine, so resident memory shows only what the agent keeps */
	start_ate({{"ASAN_OPTIONS", "quarantine_size_mb=0:detect_leaks=1"}});
	std::mt19937 rng(7329);
	std::uniform_int_distribution<int> length(0, 4000), byte(0, 255);
	long rss_warm = 0;
	int answered = 0, too_long = 0;
	for (int i = 0; i < 10000; i++) {
		std::string d(length(rng), '\0');
		for (auto &c : d)
			c = static_cast<char>(byte(rng));
		std::string reply;
		if (raw(d, &reply, 5000)) {
			answered++;
			std::string text = station_decrypt(reply).c_str();
			EXPECT_EQ(text.rfind("error:", 0), 0u) << text;
			if (d.size() > 2080) {
				too_long++;
				EXPECT_EQ(text, "error:Exceeded the maximum data length");
			}
		}
		if (i == 1000)
			rss_warm = resident_kb(ate_->pid());
	}
	EXPECT_EQ(answered, 10000);
	EXPECT_GT(too_long, 0);
	ASSERT_TRUE(ate_->running());
	long rss_end = resident_kb(ate_->pid());
	EXPECT_LT(rss_end - rss_warm, 1024) << "warm " << rss_warm << " kB, end " << rss_end << " kB";
	EXPECT_EQ(station("envram").text, "success");
}

} // namespace
