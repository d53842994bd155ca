// bus-echo, the console's view of the bus: what mosquitto_sub prints in,
// the lines shown out.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device.h"

using namespace std::string_literals;

namespace {

struct Message {
	std::string topic;
	std::string payload;	// the bytes published, a text's NUL included
	std::string shown;
};

// A message as `mosquitto_sub -F '%t %x'` prints it.
std::string sub_line(const std::string &topic, const std::string &payload)
{
	std::string line = topic + " ";
	char hex[3];
	for (unsigned char c : payload) {
		snprintf(hex, sizeof(hex), "%02x", c);
		line += hex;
	}
	return line + "\n";
}

// What bus-echo writes for this input; its error output in `errors`.
std::string echo(const std::string &input, std::string *errors = nullptr)
{
	testsupport::DeviceRoot dir;
	dir.write_file("/in", input);
	std::string out;
	testsupport::run_cmd(testsupport::bin_dir() + "/bus-echo < " + dir.host("/in") + " 2> " + dir.host("/err"),
			     &out);
	if (errors)
		*errors = dir.read_file("/err");
	return out;
}

const Message kTranscript[] = {
	// login records: the password, or the code of an SMS or e-mail login
	{"auth.request.auth", "Web~guest1~pa55~02:00:00:00:00:AA~10.0.0.2~room 4~1\0"s,
	 "auth.request.auth Web~guest1~***~02:00:00:00:00:AA~10.0.0.2~room 4~1"},
	{"auth.request.auth", "sms~13800000000~4821~02:00:00:00:00:AB~10.0.0.3~x~2\0"s,
	 "auth.request.auth sms~13800000000~***~02:00:00:00:00:AB~10.0.0.3~x~2"},
	{"auth.request.auth", "email~g@example.com~739201~02:00:00:00:00:AC~10.0.0.4~x~3\0"s,
	 "auth.request.auth email~g@example.com~***~02:00:00:00:00:AC~10.0.0.4~x~3"},
	{"portal.request.auth", "guest1~pa55~02:00:00:00:00:AA~10.0.0.2~x~1\0"s,
	 "portal.request.auth guest1~***~02:00:00:00:00:AA~10.0.0.2~x~1"},
	{"mesh/node2/auth.request.auth", "Web~guest1~pa55~02:00:00:00:00:AA~10.0.0.2~x~1\0"s,
	 "mesh/node2/auth.request.auth Web~guest1~***~02:00:00:00:00:AA~10.0.0.2~x~1"},
	// a password with a line break stays on its line, and hidden
	{"auth.request.auth", "Web~guest1~pa\nss~02:00:00:00:00:AA~10.0.0.2~x~1\0"s,
	 "auth.request.auth Web~guest1~***~02:00:00:00:00:AA~10.0.0.2~x~1"},
	// records cut short: what is there of the password is hidden
	{"auth.request.auth", "Web~guest1~pa55\0"s, "auth.request.auth Web~guest1~***"},
	{"auth.request.auth", "Web~guest1\0"s, "auth.request.auth Web~guest1"},
	// settings that hold a key or secret: all after the name, whatever separators the key holds
	{"api.wifi", "WPA_PW=pa55;word=secret\0"s, "api.wifi WPA_PW=***"},
	{"cfm.change", "op=3,VL_MESH_KEY=k3y,MeshPW=x\0"s, "cfm.change op=3,VL_MESH_KEY=***"},
	{"cfm.change", "wlan0.0_bss_wpapsk_key=two words\0"s, "cfm.change wlan0.0_bss_wpapsk_key=***"},
	{"cfm.change", "SSID=lobby;test.email.user_pass=x\0"s, "cfm.change SSID=lobby;test.email.user_pass=***"},
	{"cfm.change", "sms-sercet=abc\0"s, "cfm.change sms-sercet=***"},
	// nothing secret: shown as sent
	{"auth.user.online", "Web~guest1~10.0.0.2~02:00:00:00:00:AA\0"s,
	 "auth.user.online Web~guest1~10.0.0.2~02:00:00:00:00:AA"},
	{"auth.send.sms", "tag-1~13800000000~1~\0"s, "auth.send.sms tag-1~13800000000~1~"},
	{"api.tc", "op=4,string_info=02:00:00:00:00:AA~100~200\0"s, "api.tc op=4,string_info=02:00:00:00:00:AA~100~200"},
	// the integer payloads keep their four bytes; an empty one shows the topic alone
	{"auth.update.account", "\x05\0\0\0"s, "auth.update.account \\x05\\x00\\x00\\x00"},
	{"auth.update.white", "", "auth.update.white"},
};

TEST(BusEcho, Transcript)
{
	std::string input, expected;
	for (const Message &m : kTranscript) {
		input += sub_line(m.topic, m.payload);
		expected += m.shown + "\n";
	}
	std::string errors;
	EXPECT_EQ(echo(input, &errors), expected);
	EXPECT_EQ(errors, "");
}

TEST(BusEcho, LineNotFromMosquittoSubIsSkippedUnseen)
{
	std::string errors;
	std::string input = "auth.request.auth Web~guest1~pa55~02:00:00:00:00:AA~10.0.0.2~x~1\n"s +
			    sub_line("auth.update.white", "");
	EXPECT_EQ(echo(input, &errors), "auth.update.white\n");
	EXPECT_EQ(errors, "bus-echo: skipped a line that is not TOPIC HEX\n");
}

} // namespace
