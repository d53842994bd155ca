/*
 * The SMTP peer: STARTTLS and implicit TLS with AUTH PLAIN, scripted
 * failures, and the delivered message read back parsed by a real MIME
 * parser. The client is curl, as a minimal independent sender.
 */
#include <gtest/gtest.h>

#include <string>

#include "device.h"
#include "peers.h"

namespace {

using testsupport::SmtpServer;

// Serves as the login name and as the envelope sender, and must not contain a colon, because curl
// splits its --user argument at the first one.
const char kUser[] = "portal@example.com";
// The colon and the space check that the password reaches the server whole, through the shell's
// quoting and curl's split of user and password.
const char kPassword[] = "pa:ss word";

/* Subject "验证码", base64 body, as the daemon writes its mails. */
const char kMessage[] =
	"Subject: =?utf-8?b?6aqM6K+B56CB?=\r\n"
	"To: \"guest@example.com\" <guest@example.com>\r\n"
	"From: portal@example.com <portal@example.com>\r\n"
	"Date: Mon, 21 Dec 2026 08:00:00 +0800\r\n"
	"X-GUID: 0123ABCD-4567-89EF-0123-456789ABCDEF\r\n"
	"Content-Type: text/plain; charset=\"utf-8\"\r\n"
	"MIME-Version: 1.0\r\n"
	"Content-Transfer-Encoding: base64\r\n"
	"\r\n"
	"WW91ciBjb2RlIGlzIDEyMzQ1Ng0K\r\n";	/* "Your code is 123456\r\n" */

class Smtp : public ::testing::Test {
protected:
	// The CA and the server are both set up from root, and the server's certificate comes from the
	// CA, so the three must stay in this order.
	testsupport::DeviceRoot root;
	testsupport::TestCa ca{root};
	SmtpServer smtp{root, ca, kUser, kPassword};

	// curl uploads the message from a file, so it has to exist before the first send.
	void SetUp() override { root.write_file("/var/message.eml", kMessage); }

	/* curl's exit status sending the message to `url` ("smtp://..." or "smtps://..."). */
	int send(const std::string &url, const std::string &password = kPassword, const std::string &ca_file = "")
	{
		// An empty ca_file stands for the test CA. --ssl-reqd makes curl give up where STARTTLS is
		// missing instead of going on in clear text, and 2>&1 brings its error text into the
		// output. The values are put between single quotes, so none may contain one.
		std::string out;
		int rc = testsupport::run_cmd(
			"curl -sS --max-time 5 --ssl-reqd --url '" + url + "' --cacert '" +
				(ca_file.empty() ? ca.cert() : ca_file) + "' --mail-from '" + kUser +
				"' --mail-rcpt guest@example.com --user '" + kUser + ":" + password +
				"' --login-options AUTH=PLAIN --upload-file '" + root.host("/var/message.eml") + "' 2>&1",
			&out);
		// Kept for the failure messages, since the return value is just the exit status. The next
		// send overwrites it.
		last_output = out;
		return rc;
	}
	std::string last_output;
};

TEST_F(Smtp, StarttlsAndImplicitTlsDeliverTheParsedMessage)
{
	// The two sends take the two ways into TLS: port 587 starts in clear text and upgrades, port
	// 465 is encrypted from the first byte. Mails are expected in sending order.
	ASSERT_EQ(send("smtp://127.0.0.1:587"), 0) << last_output;
	ASSERT_EQ(send("smtps://127.0.0.1:465"), 0) << last_output;
	auto mails = smtp.mails();
	ASSERT_EQ(mails.size(), 2u);
	EXPECT_EQ(mails[0].port, 587);
	EXPECT_EQ(mails[1].port, 465);
	for (const auto &m : mails) {
		EXPECT_TRUE(m.tls);
		EXPECT_EQ(m.auth_user, kUser);
		EXPECT_EQ(m.mail_from, kUser);
		EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{"guest@example.com"});
		EXPECT_EQ(m.subject, "验证码");
		EXPECT_EQ(m.to, "\"guest@example.com\" <guest@example.com>");
		EXPECT_EQ(m.content_type, "text/plain");
		EXPECT_EQ(m.charset, "utf-8");
		EXPECT_EQ(m.transfer_encoding, "base64");
		// The parsed body is already decoded from base64, and the parsed subject from its encoded
		// word. The raw text and the header list keep the forms that were sent.
		EXPECT_EQ(m.body, "Your code is 123456\r\n");
		EXPECT_TRUE(m.defects.empty());
		EXPECT_NE(m.raw.find("X-GUID: 0123ABCD-4567-89EF-0123-456789ABCDEF\r\n"), std::string::npos) << m.raw;
		ASSERT_FALSE(m.headers.empty());
		// The first header still has its encoded subject, which also shows that nothing was put in
		// front of the message.
		EXPECT_EQ(m.headers[0], (std::pair<std::string, std::string>{"Subject", "=?utf-8?b?6aqM6K+B56CB?="}));
	}
}

TEST_F(Smtp, ScriptedFailuresDeliverNothing)
{
	// The name "other" sets this CA apart from the fixture's, which lives under the same root.
	testsupport::TestCa other(root, "other");
	// The number of AUTH commands tells how far the dialogue got. Dropping at EHLO, a missing
	// STARTTLS and an unknown CA stop it before the login, giving 0. Failures at MAIL and DATA
	// come after it, and a wrong password is itself one attempt, giving 1.
	struct {
		const char *what, *script, *url;
		std::string password, ca_file;
		int auths;	/* AUTH commands the server saw */
	} cases[] = {
		{"451 to DATA", R"({"data_reply": "451 4.3.0 try again later"})", "smtp://127.0.0.1:587", kPassword, "", 1},
		{"dropped at DATA", R"({"drop_at": "DATA"})", "smtps://127.0.0.1:465", kPassword, "", 1},
		{"dropped at MAIL", R"({"drop_at": "MAIL"})", "smtp://127.0.0.1:587", kPassword, "", 1},
		{"dropped at EHLO", R"({"drop_at": "EHLO"})", "smtp://127.0.0.1:587", kPassword, "", 0},
		/* the client insists on TLS, so it never sends its credentials */
		{"STARTTLS not offered", R"({"starttls": false})", "smtp://127.0.0.1:587", kPassword, "", 0},
		{"wrong password", "{}", "smtp://127.0.0.1:587", "wrong", "", 1},
		{"certificate of another CA", "{}", "smtps://127.0.0.1:465", kPassword, other.cert(), 0},
	};
	// Counts the AUTH lines in all the server has printed so far, so a single case is measured as
	// the difference before and after its send.
	auto auth_lines = [&] {
		std::string log = smtp.process().output();
		int n = 0;
		// Stepping one character past a hit lets the next search go on instead of finding the same
		// line again.
		for (size_t at = 0; (at = log.find("smtp: AUTH ", at)) != std::string::npos; at++)
			n++;
		return n;
	};
	for (const auto &c : cases) {
		// A new script replaces the previous one, so "{}" puts the server back to normal behaviour
		// for the cases that fail for the client's reasons.
		smtp.script(c.script);
		int before = auth_lines();
		EXPECT_NE(send(c.url, c.password, c.ca_file), 0) << c.what << ": " << last_output;
		EXPECT_EQ(auth_lines() - before, c.auths) << c.what << ": " << smtp.process().output();
	}
	EXPECT_TRUE(smtp.mails().empty());

	/* the test CA's certificate, but for another host name */
	SmtpServer misnamed(root, ca, kUser, kPassword, "DNS:other.example", 2587, 2465);
	// Both ports present the misnamed certificate, so STARTTLS and implicit TLS each have to
	// refuse it, and do so before the password is sent.
	EXPECT_NE(send("smtp://127.0.0.1:2587"), 0) << last_output;
	EXPECT_NE(send("smtps://127.0.0.1:2465"), 0) << last_output;
	EXPECT_EQ(misnamed.process().output().find("smtp: AUTH"), std::string::npos) << misnamed.process().output();
	EXPECT_TRUE(misnamed.mails().empty());

	smtp.script("{}");
	// A normal delivery at the end shows that the server survived the failures. The count of 1
	// shows that none of them left a mail behind late.
	EXPECT_EQ(send("smtp://127.0.0.1:587"), 0) << last_output;
	EXPECT_EQ(smtp.mails().size(), 1u);
}

} // namespace
