// No log line carries a secret: full SMS, e-mail and account logins with
// every module at debug level 4, then a whole device session at the highest
// level (the station's keys through ate, the settings page's test sends,
// credentials in gateway URLs); every log and console line the device's
// processes wrote is scanned for the credentials and codes they handled.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "login_fixture.h"
#include "lychgate/core/rows.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/portal_auth.h"

namespace {

using namespace std::chrono_literals;

struct Secret {
	std::string what, text;
	bool digits = false;	/* a code: matches only where no digit is next to it */
};

bool digit_at(const std::string &text, size_t at)
{
	return at < text.size() && isdigit(static_cast<unsigned char>(text[at]));
}

bool holds(const std::string &line, const Secret &s)
{
	for (size_t at = line.find(s.text); at != std::string::npos; at = line.find(s.text, at + 1)) {
		size_t end = at + s.text.size();
		// A percent escape before a code ("Code%201234") ends the number before it.
		bool starts = at == 0 || !digit_at(line, at - 1) || (at >= 3 && line[at - 3] == '%');
		if (!s.digits || (starts && !digit_at(line, end)))
			return true;
	}
	return false;
}

std::string b64(const std::string &data)
{
	char out[256];
	b64_encode(data.data(), data.size(), out, sizeof(out));
	return out;
}

class LogSecrets : public EmailLoginTest {
protected:
	/*
	 * Every log file of the device root, in any folder: the standard output
	 * and error of each daemon and stand-in the test runs (lychgate, ate, the
	 * broker, the web server, the portal module's and the board's stand-ins).
	 * Left out: the bus as a subscriber saw it (not a log) and the remote
	 * peers' own records of what they were sent.
	 */
	std::vector<std::pair<std::string, std::string>> logs()
	{
		std::vector<std::pair<std::string, std::string>> out;
		for (const auto &e : std::filesystem::recursive_directory_iterator(root.path())) {
			std::string name = e.path().filename().string();
			if (!e.is_regular_file() || e.path().extension() != ".log" || name.rfind("bus", 0) == 0 ||
			    name.rfind("smsgw.", 0) == 0 || name.rfind("smtp.", 0) == 0)
				continue;
			std::string fw_path = e.path().string().substr(root.path().size());
			out.emplace_back(fw_path.substr(1), root.read_file(fw_path));
		}
		return out;
	}

	/* Every line of every log holds none of `secrets`; the number of lines scanned. */
	size_t expect_none_in_logs(const std::vector<Secret> &secrets)
	{
		size_t lines = 0;
		for (const auto &log : logs()) {
			std::istringstream in(log.second);
			std::string line;
			for (int n = 1; std::getline(in, line); n++, lines++) {
				for (const Secret &s : secrets)
					EXPECT_FALSE(holds(line, s)) << s.what << " in " << log.first << ":" << n << ": " << line;
				EXPECT_FALSE(std::regex_search(line, credential_url()))
					<< "a URL with user:password@ in " << log.first << ":" << n << ": " << line;
			}
		}
		return lines;
	}

	static const std::regex &credential_url()
	{
		static const std::regex re("[A-Za-z][A-Za-z0-9+.-]*://[^/@\\s]+:[^/@\\s]*@");
		return re;
	}

	/* The runs of digits in the logs: a code equal to one would show in them without being leaked. */
	std::set<std::string> numbers_logged()
	{
		std::set<std::string> out;
		for (const auto &log : logs()) {
			const std::string &t = log.second;
			for (size_t at = 0; at < t.size(); at++) {
				size_t end = at;
				while (digit_at(t, end))
					end++;
				if (end > at)
					out.insert(t.substr(at, end - at));
				at = end;
			}
		}
		return out;
	}

	/*
	 * Sends a code to each number in turn until one differs from every
	 * number already logged (the year, an access time, ...); that number
	 * and its code.
	 */
	std::pair<std::string, std::string> distinct_sms_code(int portal, const std::vector<std::string> &phones)
	{
		const std::string test_flag = portal ? "0" : "1";	/* portal 0: the settings page's test send */
		for (const auto &phone : phones) {
			std::set<std::string> logged = numbers_logged();
			EXPECT_EQ(send_sms("page~" + phone + "~" + std::to_string(portal) + "~"), test_flag + "~" + phone + "~0~page");
			std::string code = last_code();
			EXPECT_EQ(code.size(), 4u);
			if (!logged.count(code))
				return {phone, code};
		}
		ADD_FAILURE() << "every code equals a number logged";
		return {};
	}
};

TEST_F(LogSecrets, NoLogLineCarriesACredentialOrACode)
{
	for (const char *module : {"debug.lychgate", "debug.portal", "debug.json", "debug.prod"})
		set(module, "4");
	int jxt = add_portal(1, SMS_PROVIDER_JXT);
	int nexmo = add_portal(1, SMS_PROVIDER_NEXMO);
	int mail = add_email_portal(1, 0, testsupport::SmtpServer::kStarttlsPort);
	int pwd_portal = add_portal(1);
	const std::string acct_pwd = "Acct-pw#5521";
	int acct = add_account("guest");
	db_table_t *accts = get_auth_acct_table();
	ASSERT_NE(accts->set_col(accts, acct, AUTH_ACCT_COL_PASSWORD, str_val(acct_pwd.c_str())), 0);
	start_daemon();

	auto rec = [](const std::string &type, const std::string &user, const std::string &pwd, const std::string &ip,
		      int portal) {
		return type + "~" + user + "~" + pwd + "~" + mac_of(ip) + "~" + ip + "~page~" + std::to_string(portal);
	};
	// A first login writes every kind of line the SMS logins write, numbers included.
	ASSERT_EQ(send_sms("page~13900000000~" + std::to_string(jxt) + "~"), "0~13900000000~0~page");
	ASSERT_EQ(login(rec("sms", "13900000000", last_code(), "10.0.0.9", jxt)), "0~page~" + std::to_string(jxt));

	auto jxt_sent = distinct_sms_code(jxt, {"13800000000", "13800000001", "13800000002"});
	ASSERT_FALSE(HasFailure());
	ASSERT_EQ(login(rec("sms", jxt_sent.first, jxt_sent.second, "10.0.0.2", jxt)), "0~page~" + std::to_string(jxt));

	gw.answer({{200, "{\"messages\":[{\"status\":\"0\"}]}"}});
	auto nexmo_sent = distinct_sms_code(nexmo, {"447700900000", "447700900001", "447700900002"});
	ASSERT_FALSE(HasFailure());
	ASSERT_EQ(login(rec("sms", nexmo_sent.first, nexmo_sent.second, "10.0.0.3", nexmo)), "0~page~" + std::to_string(nexmo));

	std::set<std::string> logged = numbers_logged();
	ASSERT_EQ(send_email("page~guest@example.com~" + std::to_string(mail)), "0~guest@example.com~0~page");
	ASSERT_EQ(smtp.mails().size(), 1u);
	std::string mail_code = code_in(smtp.mails()[0]);
	ASSERT_EQ(mail_code.size(), 6u);
	ASSERT_FALSE(logged.count(mail_code)) << "the mail's code equals a number logged before it";
	ASSERT_EQ(login(rec("email", "guest@example.com", mail_code, "10.0.0.4", mail)), "0~page~" + std::to_string(mail));

	ASSERT_EQ(login(rec("Web", "guest", acct_pwd, "10.0.0.5", pwd_portal)), "0~page~" + std::to_string(pwd_portal));
	// A mistyped password is as secret as the right one.
	ASSERT_EQ(login(rec("Web", "guest", "Wrong-pw#8830", "10.0.0.6", pwd_portal)), "3~page~" + std::to_string(pwd_portal));
	settle();

	const std::string smtp_plain = std::string(1, '\0') + kSmtpUser + '\0' + kSmtpPassword;
	const Secret secrets[] = {
		{"the gateway password", "jxt&pwd"},
		{"the gateway password, encoded", "jxt%26pwd"},
		{"the API secret", "nexmo=secret"},
		{"the API secret, encoded", "nexmo%3Dsecret"},
		{"the SMTP password", kSmtpPassword},
		{"the SMTP password, encoded", "smtp%20s3cret%3Apw"},
		{"the SMTP AUTH PLAIN line", b64(smtp_plain)},
		{"the SMS code", jxt_sent.second, true},
		{"the Nexmo SMS code", nexmo_sent.second, true},
		{"the e-mail code", mail_code, true},
		{"the account password", acct_pwd},
		{"a wrong password", "Wrong-pw#8830"},
		{"a gateway URL with credentials", "pwd="},
		{"a gateway URL with credentials", "api_secret="},
		{"a gateway URL with credentials", "api_key="},
		{"a gateway URL with credentials", "?id="},
		{"a gateway URL with credentials", "&id="},
	};

	std::vector<std::string> names;
	for (const auto &log : logs())
		names.push_back(log.first);
	EXPECT_THAT(names, ::testing::IsSupersetOf({"var/lychgate.log", "var/portald.log", "var/mosquitto.log",
						   "var/websrv.log"}));
	// The scan means something only when debug lines were written.
	EXPECT_NE(daemon->output().find("Kick old user `" + jxt_sent.first + "`"), std::string::npos) << daemon->output();
	EXPECT_GT(expect_none_in_logs({std::begin(secrets), std::end(secrets)}), 20u);
}

/* The 16 bytes a hexadecimal text stands for. */
std::string from_hex(const std::string &hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
	return out;
}

/* The station's command through tools/ate-station; the decrypted reply. */
std::string station(const std::string &command)
{
	std::string out;
	testsupport::run_cmd(testsupport::bin_dir() + "/ate-station -t 10 127.0.0.1 '" + command + "'", &out);
	return out.substr(0, out.find('\n'));
}

TEST_F(LogSecrets, NoLineOfAWholeDeviceSessionCarriesASecret)
{
	for (const char *module : {"lychgate", "portal", "json", "prod", "db", "https", "evbus"})
		set(std::string("debug.") + module, std::to_string(PROD_DBG_LVL_NUM - 1));
	set("lan.ip", "127.0.0.1");

	// The production line writes the keys through ate, and reads them back.
	testsupport::Process board({testsupport::bin_dir() + "/board-sim"}, root.host("/var/board.log"));
	ASSERT_TRUE(board.wait_for_output("listening", 10s));
	testsupport::Process ate({testsupport::bin_dir() + "/ate"}, root.host("/var/ate.log"));
	ASSERT_TRUE(ate.wait_for_output("ATE start loop.", 20s)) << ate.output();
	EXPECT_EQ(station("nvram set WPA_PW Wifi-key#4471"), "success");
	EXPECT_EQ(station("nvram set MeshPW Mesh-pw#9913"), "success");
	EXPECT_EQ(station("nvram set SSID=Lab;WPA_PW=Wifi-batch#62;MeshPW=Mesh-batch#35;MTU_DHCP=1480"), "success");
	// The information string carries the Wi-Fi key back to the station; the agent logs it as sent.
	EXPECT_NE(station("Velta_mfg htmlVersionInfo").find("WPA_PW=Wifi-batch#62;"), std::string::npos);

	// The settings page's test sends: a gateway of its own whose URL carries a
	// user, a password and a token, and the SMTP server over TLS from the start.
	set("test.sms.provider", std::to_string(SMS_PROVIDER_CUSTOM));
	set("test.sms.api_url",
	    "http://gwuser:Gw-pass%2F17@127.0.0.1:8009/send?token=Tok-5e6f7a&to=$$PHONENUM$$&text=$$MSG$$");
	set("test.sms.content", "Code $$CODE$$");
	set("test.sms.fail_feature", "FAIL");
	set("test.sms.encoding", "utf8");
	set("test.email.user_name", kSmtpUser);
	set("test.email.user_pass", kSmtpPassword);
	set("test.email.smtp_server", "127.0.0.1");
	set("test.email.content", "Your code is $$CODE$$.");
	set("test.email.ssl_enable", "1");
	set("test.email.smtp_port", std::to_string(testsupport::SmtpServer::kTlsPort));
	// A portal on a custom gateway, one on the SMTP server, one whose SMTP password is wrong.
	int custom = add_portal(1, SMS_PROVIDER_CUSTOM);
	db_table_t *portals = get_portal_auth_table();
	const char portal_url[] = "https://portal.gw:Portal-pw%4099@127.0.0.1:8443/p?key=Pkey-9931&to=$$PHONENUM$$"
				  "&text=$$MSG$$";
	ASSERT_NE(portals->set_col(portals, custom, PORTAL_COL_SMS_URL, str_val(portal_url)), 0);
	ASSERT_NE(portals->set_col(portals, custom, PORTAL_COL_SMS_FAIL_CODE, str_val("FAIL")), 0);
	ASSERT_NE(portals->set_col(portals, custom, PORTAL_COL_SMS_CODE_TYPE, str_val("utf8")), 0);
	int mail = add_email_portal(1, 0, testsupport::SmtpServer::kStarttlsPort);
	int bad_mail = add_email_portal(1, 1, testsupport::SmtpServer::kTlsPort);
	ASSERT_NE(portals->set_col(portals, bad_mail, PORTAL_COL_EMAIL_PWD, str_val("Wrong-smtp#7710")), 0);
	int pwd_portal = add_portal(1);
	int acct = add_account("guest");
	db_table_t *accts = get_auth_acct_table();
	ASSERT_NE(accts->set_col(accts, acct, AUTH_ACCT_COL_PASSWORD, str_val("Acct-pw#6630")), 0);
	start_daemon();

	auto rec = [](const std::string &type, const std::string &user, const std::string &pwd, const std::string &ip,
		      int portal) {
		return type + "~" + user + "~" + pwd + "~" + mac_of(ip) + "~" + ip + "~page~" + std::to_string(portal);
	};
	// A first send and login write every kind of line the later ones write, numbers included.
	ASSERT_EQ(send_sms("page~13900000000~" + std::to_string(custom) + "~"), "0~13900000000~0~page");
	ASSERT_EQ(login(rec("sms", "13900000000", last_code(), "10.0.0.9", custom)), "0~page~" + std::to_string(custom));
	auto test_sent = distinct_sms_code(0, {"13700000000", "13700000001", "13700000002"});
	ASSERT_FALSE(HasFailure());
	// The template's user and password reached the gateway, as HTTP basic authentication.
	ASSERT_EQ(gw.requests().back().path, "/send");
	EXPECT_THAT(gw.requests().back().headers,
		    ::testing::Contains(::testing::Pair("Authorization", "Basic " + b64("gwuser:Gw-pass/17"))));
	auto custom_sent = distinct_sms_code(custom, {"13600000000", "13600000001", "13600000002"});
	ASSERT_FALSE(HasFailure());
	ASSERT_EQ(login(rec("sms", custom_sent.first, custom_sent.second, "10.0.0.2", custom)),
		  "0~page~" + std::to_string(custom));
	// The test sends through the two built-in providers, with their credentials in the settings.
	set("test.sms.provider", std::to_string(SMS_PROVIDER_JXT));
	set("test.sms.username", "test-jxt");
	set("test.sms.password", "Test-jxt&pw");
	ASSERT_EQ(send_sms("page~13500000000~0~"), "1~13500000000~0~page");
	gw.answer({{200, "{\"messages\":[{\"status\":\"0\"}]}"}});
	set("test.sms.provider", std::to_string(SMS_PROVIDER_NEXMO));
	set("test.sms.api_key", "test-nexmo");
	set("test.sms.api_secret", "Test-nx=secret");
	ASSERT_EQ(send_sms("page~447700900009~0~"), "1~447700900009~0~page");

	std::set<std::string> logged = numbers_logged();
	ASSERT_EQ(send_email("page~guest@example.com~0"), "1~guest@example.com~0~page");
	ASSERT_EQ(send_email("page~guest@example.com~" + std::to_string(mail)), "0~guest@example.com~0~page");
	ASSERT_EQ(smtp.mails().size(), 2u);
	std::string test_code = code_in(smtp.mails()[0]), mail_code = code_in(smtp.mails()[1]);
	ASSERT_EQ(test_code.size(), 6u);
	ASSERT_EQ(mail_code.size(), 6u);
	ASSERT_FALSE(logged.count(test_code) || logged.count(mail_code)) << "a mail's code equals a number logged before it";
	ASSERT_EQ(login(rec("email", "guest@example.com", mail_code, "10.0.0.4", mail)), "0~page~" + std::to_string(mail));
	EXPECT_NE(send_email("page~other@example.com~" + std::to_string(bad_mail)), "0~other@example.com~0~page");

	ASSERT_EQ(login(rec("Web", "guest", "Acct-pw#6630", "10.0.0.5", pwd_portal)), "0~page~" + std::to_string(pwd_portal));
	ASSERT_EQ(login(rec("Web", "guest", "Wrong-pw#5512", "10.0.0.6", pwd_portal)), "3~page~" + std::to_string(pwd_portal));
	settle();

	const std::string key = from_hex(ATE_AES_KEY_HEX);
	std::string key_hex_upper = ATE_AES_KEY_HEX, iv_upper = ATE_AES_IV_HEX;
	for (char &c : key_hex_upper)
		c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
	for (char &c : iv_upper)
		c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
	const std::vector<Secret> secrets = {
		{"the station's AES key", key},
		{"the station's AES key in hexadecimal", ATE_AES_KEY_HEX},
		{"the station's AES key in hexadecimal", key_hex_upper},
		{"the station's AES vector", ATE_AES_IV_HEX},
		{"the station's AES vector", iv_upper},
		{"the Wi-Fi key", "Wifi-key#4471"},
		{"the mesh key", "Mesh-pw#9913"},
		{"the Wi-Fi key of a batch", "Wifi-batch#62"},
		{"the mesh key of a batch", "Mesh-batch#35"},
		{"the test gateway's password", "Gw-pass"},
		{"the test gateway's token", "Tok-5e6f7a"},
		{"the portal gateway's password", "Portal-pw"},
		{"the portal gateway's key", "Pkey-9931"},
		{"the test gateway password", "Test-jxt&pw"},
		{"the test gateway password, encoded", "Test-jxt%26pw"},
		{"the test API secret", "Test-nx=secret"},
		{"the test API secret, encoded", "Test-nx%3Dsecret"},
		{"the SMTP password", kSmtpPassword},
		{"the SMTP password, encoded", "smtp%20s3cret%3Apw"},
		{"the SMTP AUTH PLAIN line", b64(std::string(1, '\0') + kSmtpUser + '\0' + kSmtpPassword)},
		{"a wrong SMTP password", "Wrong-smtp#7710"},
		{"a wrong SMTP password's AUTH PLAIN line", b64(std::string(1, '\0') + kSmtpUser + '\0' + "Wrong-smtp#7710")},
		{"the account password", "Acct-pw#6630"},
		{"a wrong password", "Wrong-pw#5512"},
		{"the test SMS code", test_sent.second, true},
		{"the portal SMS code", custom_sent.second, true},
		{"the test e-mail code", test_code, true},
		{"the e-mail code", mail_code, true},
	};

	std::vector<std::string> names;
	for (const auto &log : logs())
		names.push_back(log.first);
	EXPECT_THAT(names, ::testing::IsSupersetOf({"var/lychgate.log", "var/ate.log", "var/board.log", "var/portald.log",
						   "var/mosquitto.log", "var/websrv.log"}));
	// The scan means something only when the lines that handle the secrets were written.
	EXPECT_NE(ate.output().find("recv << [nvram set WPA_PW "), std::string::npos) << ate.output();
	EXPECT_NE(ate.output().find("send >> [success:"), std::string::npos) << ate.output();
	// A gateway URL is logged without its user information and query.
	EXPECT_NE(daemon->output().find("api_url:http://127.0.0.1:8009/send\n"), std::string::npos) << daemon->output();
	EXPECT_NE(daemon->output().find("api_url:https://127.0.0.1:8443/p\n"), std::string::npos) << daemon->output();
	EXPECT_NE(daemon->output().find("auth result = 3"), std::string::npos) << daemon->output();
	EXPECT_GT(expect_none_in_logs(secrets), 50u);
}

} // namespace
