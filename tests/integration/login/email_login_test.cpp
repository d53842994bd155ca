// E-mail logins end to end: the job on the bus, the mail the SMTP server
// receives (AUTH PLAIN checked by the server), the stored code, the login
// and the web server's notifications.
#include <cstdlib>
#include <string>

#include "login_fixture.h"
#include "lychgate/core/rows.h"
#include "raw_db.h"
#include "tables/email.h"
#include "tables/online.h"

namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testsupport::Mail;
using testsupport::SmtpServer;

// Follows an e-mail code from the job to the kernel entry: a portal is added with its mail server
// settings, send_email queues the job and returns the daemon's reply, and the code is read from
// the mail that the test's SMTP server took in. That code then serves as the password of a login
// record. The first test takes this path over both kinds of TLS; the second breaks the sending at
// different points and checks that neither a code nor a session results.
class EmailLogin : public EmailLoginTest {
protected:
	static std::string record(const std::string &addr, const std::string &code, const std::string &ip, int portal)
	{
		return "email~" + addr + "~" + code + "~" + mac_of(ip) + "~" + ip + "~page~" + std::to_string(portal);
	}

	static std::string ok(int portal) { return "0~page~" + std::to_string(portal); }

	static bool code_stored(const std::string &addr)
	{
		db_table_t *tb = get_email_table();
		// Reports just whether a row exists for the address, whatever its code or remaining
		// logins.
		return row_ptr(tb->find(tb, EMAIL_COL_ACCOUNT, str_val(addr.c_str()))) != nullptr;
	}
};

TEST_F(EmailLogin, CodeByMailServesMaxUserLoginsOverStarttlsAndImplicitTls)
{
	// The two modes use separate guests and separate addresses, .2 to .4 and .5 to .7, as the
	// sessions of the first stay online during the second.
	const struct {
		int ssl, port, hours;
		const char *guest;
		int ip;	/* the last number of the guest's first IP; the next two follow */
	} modes[] = {
		{0, SmtpServer::kStarttlsPort, 3, "starttls@example.com", 2},
		{1, SmtpServer::kTlsPort, 5, "tls@example.com", 5},
	};
	start_daemon();
	int online = 0;
	for (const auto &mode : modes) {
		SCOPED_TRACE(mode.guest);
		int portal = add_email_portal(mode.hours, mode.ssl, mode.port);
		std::string guest = mode.guest;
		std::vector<std::string> ips;
		for (int i = 0; i < 3; i++)
			ips.push_back("10.0.0." + std::to_string(mode.ip + i));
		// The server collects mails over both rounds, so the new one is recognised by the growth
		// of the list.
		size_t mails_before = smtp.mails().size();
		// The job is page text, address and portal; the reply puts the address first and the page
		// text last, with the send status, 0 for sent, between them. The "&msg=" must come back
		// untouched.
		EXPECT_EQ(send_email("p&msg=x~" + guest + "~" + std::to_string(portal)), "0~" + guest + "~0~p&msg=x");

		auto mails = smtp.mails();
		ASSERT_EQ(mails.size(), mails_before + 1);
		const Mail &m = mails.back();
		EXPECT_TRUE(m.tls);
		EXPECT_EQ(m.port, mode.port);
		EXPECT_EQ(m.auth_user, kSmtpUser) << "the server accepted no AUTH PLAIN";
		EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{guest});
		EXPECT_TRUE(m.defects.empty());
		std::string code = code_in(m);
		ASSERT_EQ(code.size(), 6u) << m.body;
		EXPECT_TRUE(code_stored(guest));

		// Two logins on the code, from two addresses; the third finds it used up.
		EXPECT_EQ(login(record(guest, code, ips[0], portal)), ok(portal));
		EXPECT_EQ(login(record(guest, code, ips[1], portal)), ok(portal));
		EXPECT_EQ(login(record(guest, code, ips[2], portal)), "5~page~" + std::to_string(portal));
		// Runs on over both modes: 2 sessions after the first, 4 after the second.
		online += 2;
		EXPECT_EQ(online_count(), online);
		for (const std::string &ip : {ips[0], ips[1]}) {
			db_row_t *row = online_by_mac(mac_of(ip));
			ASSERT_NE(row, nullptr) << ip;
			EXPECT_STREQ(row->values[AUTH_OL_COL_TYPE].s, "Web");
			EXPECT_STREQ(row->values[AUTH_OL_COL_USERNAME].s, guest.c_str());
			EXPECT_STREQ(row->values[AUTH_OL_COL_IP].s, ip.c_str());
			// The address is stored as user name, but no account stands behind it, so the id is 0.
			EXPECT_EQ(row->values[AUTH_OL_COL_USER_ID].i, 0);
			EXPECT_EQ(row->values[AUTH_OL_COL_WEB_AUTH_ID].i, portal);
			free(row);
			// The portal's hours in seconds: 3 gives 10800 and 5 gives 18000.
			EXPECT_EQ(kernel_expire_time(ip), mode.hours * 3600);
		}
		// -1 stands for an address without a kernel entry: the refused third login left none.
		EXPECT_EQ(kernel_expire_time(ips[2]), -1);
	}
	EXPECT_THAT(kernel_users(), UnorderedElementsAre("10.0.0.2", "10.0.0.3", "10.0.0.5", "10.0.0.6"));
}

TEST_F(EmailLogin, FailedSendsStoreNoCodeAndNoCodeLogsIn)
{
	// Its certificate names another host, so a client that checks the name must give up on both of
	// its ports.
	SmtpServer misnamed(root, ca, kSmtpUser, kSmtpPassword, "DNS:other.example", 2587, 2465);
	const struct {
		const char *what, *script;
		int ssl, port;
		SmtpServer *server;
		// 1 where the server refuses the mail after the login, 0 where the certificate ends the
		// attempt before the password is sent.
		int auths;	/* AUTH commands the server saw */
	} cases[] = {
		{"451 to DATA", R"({"data_reply": "451 4.3.0 try again later"})", 0, SmtpServer::kStarttlsPort, &smtp, 1},
		{"451 to DATA over TLS", R"({"data_reply": "451 4.3.0 try again later"})", 1, SmtpServer::kTlsPort, &smtp, 1},
		{"wrong certificate name", "{}", 0, 2587, &misnamed, 0},
		{"wrong certificate name over TLS", "{}", 1, 2465, &misnamed, 0},
	};
	start_daemon();
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		c.server->script(c.script);
		// Two cases share each server, so the difference is compared and not the total.
		int before = c.server->auth_commands();
		// A new address per case, guest0 to guest3, so a row left by one case could not be
		// mistaken for another's.
		std::string guest = "guest" + std::to_string(n++) + "@example.com";
		int portal = add_email_portal(1, c.ssl, c.port);
		EXPECT_EQ(send_email("p~" + guest + "~" + std::to_string(portal)), "0~" + guest + "~2~p");
		// The server's log may trail its reply.
		testsupport::eventually([&] { return c.server->auth_commands() - before >= c.auths; }, std::chrono::seconds(2));
		EXPECT_EQ(c.server->auth_commands() - before, c.auths) << c.server->process().output();
		EXPECT_FALSE(code_stored(guest));
		// No code is stored for this guest, so the made-up one gets the answer of a wrong code, 7.
		EXPECT_EQ(login(record(guest, "123456", "10.0.0.2", portal)), "7~page~" + std::to_string(portal));
		// Back to normal replies, so the next case on this server starts without the fault.
		c.server->script("{}");
	}
	EXPECT_THAT(smtp.mails(), IsEmpty());
	EXPECT_THAT(misnamed.mails(), IsEmpty());
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
}

// The login record carries 32 characters of address: a longer one would get
// a code it could never use, so nothing is sent to it.
TEST_F(EmailLogin, AddressesALoginCannotCarryGetNoCode)
{
	int portal = add_email_portal(1, 0, SmtpServer::kStarttlsPort);
	start_daemon();
	const std::string fits = std::string(20, 'g') + "@example.com";	// 32 characters
	const std::string longer = std::string(21, 'g') + "@example.com";
	ASSERT_EQ(fits.size(), 32u);
	ASSERT_EQ(send_email("p~" + fits + "~" + std::to_string(portal)), "0~" + fits + "~0~p");
	ASSERT_EQ(smtp.mails().size(), 1u);
	EXPECT_EQ(login(record(fits, code_in(smtp.mails()[0]), "10.0.0.2", portal)), ok(portal));

	size_t mails = smtp.mails().size();
	EXPECT_EQ(send_email("p~" + longer + "~" + std::to_string(portal)), "0~" + longer + "~2~p");
	EXPECT_EQ(smtp.mails().size(), mails);
	EXPECT_FALSE(code_stored(longer));
	EXPECT_NE(daemon->output().find("is longer than a login carries (32 characters), nothing sent"), std::string::npos);
}

// A code that cannot be read or used up is the device's fault, not a wrong code: 2, and the code serves later.
TEST_F(EmailLogin, AStoreFailureWhileCheckingAnswersTwo)
{
	int portal = add_email_portal(1, 0, SmtpServer::kStarttlsPort);
	start_daemon();
	const std::string guest = "guest@example.com";
	ASSERT_EQ(send_email("p~" + guest + "~" + std::to_string(portal)), "0~" + guest + "~0~p");
	std::string code = code_in(smtp.mails().back());
	testsupport::RawDb mem(root.host("/var/mem.db"));
	mem.exec("ALTER TABLE \"auth-email\" RENAME TO \"auth-email-away\"");
	EXPECT_EQ(login(record(guest, code, "10.0.0.2", portal)), "2~page~" + std::to_string(portal));
	EXPECT_NE(daemon->output().find("Failed to read the email code of guest@example.com"), std::string::npos);
	mem.exec("ALTER TABLE \"auth-email-away\" RENAME TO \"auth-email\"");
	EXPECT_EQ(online_count(), 0);
	EXPECT_EQ(login(record(guest, code, "10.0.0.2", portal)), ok(portal));
}

} // namespace
