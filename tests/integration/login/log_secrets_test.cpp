// No log line carries a secret: full SMS, e-mail and account logins with
// every module at debug level 4, then every log the device's processes
// wrote is scanned for the credentials and codes those logins handled.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "login_fixture.h"
#include "lychgate/rows.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/portal_auth.h"

namespace {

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
	 * Every log file of the device root: the daemons', the broker's and the
	 * web server's. Left out: the bus as a subscriber saw it (not a log) and
	 * the remote peers' own records of what they were sent.
	 */
	std::vector<std::pair<std::string, std::string>> logs()
	{
		std::vector<std::pair<std::string, std::string>> out;
		for (const auto &e : std::filesystem::directory_iterator(root.host("/var"))) {
			std::string name = e.path().filename().string();
			if (e.path().extension() != ".log" || name.rfind("bus", 0) == 0 || name.rfind("smsgw.", 0) == 0 ||
			    name.rfind("smtp.", 0) == 0)
				continue;
			out.emplace_back(name, root.read_file("/var/" + name));
		}
		return out;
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
		for (const auto &phone : phones) {
			std::set<std::string> logged = numbers_logged();
			EXPECT_EQ(send_sms("page~" + phone + "~" + std::to_string(portal) + "~"), "0~" + phone + "~0~page");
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

	auto logs = this->logs();
	std::vector<std::string> names;
	for (const auto &log : logs)
		names.push_back(log.first);
	EXPECT_THAT(names, ::testing::IsSupersetOf({"lychgate.log", "portald.log", "mosquitto.log", "websrv.log"}));
	// The scan means something only when debug lines were written.
	EXPECT_NE(daemon->output().find("Kick old user `" + jxt_sent.first + "`"), std::string::npos) << daemon->output();

	size_t lines = 0;
	for (const auto &log : logs) {
		std::istringstream in(log.second);
		std::string line;
		for (int n = 1; std::getline(in, line); n++, lines++)
			for (const Secret &s : secrets)
				EXPECT_FALSE(holds(line, s)) << s.what << " in " << log.first << ":" << n << ": " << line;
	}
	EXPECT_GT(lines, 20u);
}

} // namespace
