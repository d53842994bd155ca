/*
 * E-mail codes end to end: the daemon's e-mail units as a process on the
 * real bus, the real SMTP server (STARTTLS, implicit TLS, AUTH PLAIN), the
 * web server stand-in and the code table; each mail parsed by Python's
 * email package.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "../../unit/log/capture.h"
#include "bus.h"
#include "cfm.h"
#include "device.h"
#include "https.h"
#include "lychgate/codes/email/email.h"
#include "lychgate/core/rows.h"
#include "lychgate/lychgate.h"
#include "peers.h"
#include "tables/email.h"
#include "tables/portal_auth.h"

using namespace std::chrono_literals;
using testsupport::LocalMsg;
using testsupport::Mail;

namespace {

const char kUser[] = "portal@example.com";
// The space and the colon have to survive AUTH PLAIN unchanged, and the first test searches the
// daemon's log for this very string.
const char kPassword[] = "s3cret pa:ss";
const char kGuest[] = "guest@example.com";

// An aggregate that the tests fill by position, so the order of the fields matters: Portal{1, 465}
// sets ssl and port and keeps the other defaults, and a wrong password needs the three fields
// before it spelled out.
struct Portal {
	int ssl = 0;
	int port = testsupport::SmtpServer::kStarttlsPort;
	int max_user = 2;
	std::string server = "127.0.0.1";
	std::string password = kPassword;
	std::string content = "Your code is $$CODE$$.";
};

void set(const char *key, const std::string &value)
{
	prod_cfm_set_val(key, value.c_str());
	prod_cfm_commit();
}

// Returns what the table's add gives back, which the tests use as the portal id at the end of a
// job.
int add_portal(const Portal &p)
{
	db_table_t *tb = get_portal_auth_table();
	db_val_t v[PORTAL_COL_NUM];
	// Only some columns are assigned below; the rest must be zero, not stack contents.
	memset(v, 0, sizeof(v));
	v[PORTAL_COL_NAME] = str_val("mail");
	v[PORTAL_COL_AUTH_TYPE] = int_val(WEB_AUTH_TYPE_EMAIL);
	v[PORTAL_COL_EXPIRE_TIME] = int_val(1);
	v[PORTAL_COL_EMAIL_MAX_USER] = int_val(p.max_user);
	v[PORTAL_COL_EMAIL_ACCOUNT] = str_val(kUser);
	v[PORTAL_COL_EMAIL_PWD] = str_val(p.password.c_str());
	v[PORTAL_COL_EMAIL_SERVER] = str_val(p.server.c_str());
	v[PORTAL_COL_EMAIL_SSL] = int_val(p.ssl);
	v[PORTAL_COL_EMAIL_PORT] = int_val(p.port);
	v[PORTAL_COL_EMAIL_CONTENT] = str_val(p.content.c_str());
	return tb->add(tb, v);
}

/* A TCP port on 127.0.0.1 that the kernel accepts connections for and nobody answers. */
int silent_listener(int port)
{
	// The caller owns the descriptor and closes it. There is no accept() here: the kernel
	// completes connections up to the backlog, so a client gets connected and then waits for a
	// first byte.
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = htons(static_cast<uint16_t>(port));
	if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0)
		return -1;
	return fd;
}

class Email : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	testsupport::Broker broker{root};
	testsupport::TestCa ca{root};
	testsupport::SmtpServer smtp{root, ca, kUser, kPassword};
	testsupport::WebServer web{root};
	std::unique_ptr<testsupport::BusRecorder> bus;
	std::unique_ptr<testsupport::Process> daemon;

	void SetUp() override
	{
		set("https.ca.file", ca.cert());
		set("email.timeout", "10");
		set("debug.lychgate", "5");
		set("debug.prod", "5");
		set("sys.language", "en");
		set("sys.timezone.offset", "28800");
		// The cases send many codes to one address; CodesAreCapped sets its own caps.
		set("email.limit.address", "100");
		bus = std::make_unique<testsupport::BusRecorder>(root);
		daemon = std::make_unique<testsupport::Process>(
			std::vector<std::string>{testsupport::bin_dir() + "/email_harness"}, root.host("/var/email.log"));
		ASSERT_TRUE(daemon->wait_for_output("email harness running", 10s)) << daemon->output();
		// Subscribed once a check is answered.
		ASSERT_TRUE(testsupport::eventually([&] {
			testsupport::bus_publish_text("test.email.check", "nobody@x.y~1");
			return bus->wait_for("test.email.checked", 1, 500ms);
		}));
	}

	void TearDown() override
	{
		// The pointer is null when SetUp stopped before the daemon was made.
		if (HasFailure() && daemon)
			std::cerr << "--- daemon\n" << daemon->output() << "--- smtp\n" << smtp.process().output();
	}

	/* Publishes a job and waits for the notification it brings: its data, "<none>" without one. */
	std::string send(const std::string &job)
	{
		// Counted before publishing, so that index `before` is the answer to this job: with 3
		// messages recorded it waits for a fourth and reads msgs[3]. This holds only while no
		// other job is still to be answered.
		size_t before = web.local_msgs().size();
		testsupport::bus_publish_text("auth.send.email", job);
		auto msgs = web.wait_local_msgs(before + 1);
		if (msgs.size() <= before)
			return "<none>";
		EXPECT_EQ(msgs[before].msg, "auth.email.result");
		return msgs[before].data;
	}

	int check(const std::string &addr, const std::string &code)
	{
		// Counts first and then publishes, as send() does, so an answer to an earlier check is not
		// taken for this one.
		size_t before = bus->on("test.email.checked").size();
		testsupport::bus_publish_text("test.email.check", addr + "~" + code);
		EXPECT_TRUE(bus->wait_for("test.email.checked", before + 1));
		auto answers = bus->on("test.email.checked");
		// -1 stands for no answer and differs from the results the tests expect, 0, 5 and 7.
		return answers.size() > before ? std::stoi(answers[before].text()) : -1;
	}

	static row_ptr code_row(const std::string &addr)
	{
		// Reads the table from the test's own process, past the daemon; the result is null when no
		// code is stored for the address.
		db_table_t *tb = get_email_table();
		return row_ptr(tb->find(tb, EMAIL_COL_ACCOUNT, str_val(addr.c_str())));
	}

	static std::string code_in(const Mail &m)
	{
		// Exactly six digits, and the sentence must end the body with one CRLF. Other text gives
		// an empty string, which the callers catch by its size.
		std::smatch match;
		return std::regex_search(m.body, match, std::regex("Your code is ([0-9]{6})\\.\r\n$")) ? match[1].str()
												    : "";
	}

	static std::string header(const Mail &m, const std::string &name)
	{
		for (const auto &h : m.headers)
			if (h.first == name)
				return h.second;
		return "<none>";
	}

	int auth_lines(const testsupport::SmtpServer &server) const
	{
		// Counts over the whole log since the server started, so a test that sends more than once
		// compares with an earlier count.
		std::string log = const_cast<testsupport::SmtpServer &>(server).process().output();
		int n = 0;
		// The step past each match is needed, or find() would return the same position forever.
		for (size_t at = 0; (at = log.find("smtp: AUTH ", at)) != std::string::npos; at++)
			n++;
		return n;
	}
};

TEST_F(Email, StarttlsAndImplicitTlsDeliverTheCodeThatServesMaxUserLogins)
{
	const struct {
		int ssl, port;
	} modes[] = {{0, testsupport::SmtpServer::kStarttlsPort}, {1, testsupport::SmtpServer::kTlsPort}};
	for (const auto &mode : modes) {
		SCOPED_TRACE("ssl " + std::to_string(mode.ssl));
		Portal p;
		p.ssl = mode.ssl;
		p.port = mode.port;
		int id = add_portal(p);
		// The characters &, = and % would break a form-encoded notification if left unescaped, and
		// %7E would turn into the separator ~ if decoded once too often. The tag must come back as
		// it was sent.
		const std::string tag = "t&a=g %7E" + std::to_string(mode.ssl);
		time_t sent_at = time(nullptr);
		// A job is "tag~address~portal id"; its notification is "0~address~result~tag", with
		// result 0 for a mail that was sent.
		ASSERT_EQ(send(tag + "~" + kGuest + "~" + std::to_string(id)), std::string("0~") + kGuest + "~0~" + tag);

		auto mails = smtp.mails();
		// The server keeps the mails of both rounds: one after ssl 0, two after ssl 1.
		ASSERT_EQ(mails.size(), static_cast<size_t>(mode.ssl + 1));
		const Mail &m = mails.back();
		EXPECT_TRUE(m.tls);
		EXPECT_EQ(m.port, mode.port);
		EXPECT_EQ(m.auth_user, kUser);
		EXPECT_EQ(m.mail_from, kUser);
		EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{kGuest});
		EXPECT_EQ(m.subject, "Verification Code");
		// The raw header, where m.subject above is the decoded text: this one pins the encoding
		// itself.
		EXPECT_EQ(header(m, "Subject"), "=?utf-8?b?VmVyaWZpY2F0aW9uIENvZGU=?=");
		EXPECT_EQ(m.to, std::string("\"") + kGuest + "\" <" + kGuest + ">");
		EXPECT_NE(m.from.find(kUser), std::string::npos) << m.from;
		EXPECT_EQ(header(m, "X-Mailer"), "ZuziDedezo 1, 0, 0");
		EXPECT_EQ(header(m, "X-Priority"), "3");
		EXPECT_EQ(header(m, "X-Has-Attach"), "no");
		EXPECT_TRUE(std::regex_match(header(m, "X-GUID"),
					     std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
			<< header(m, "X-GUID");
		EXPECT_EQ(m.content_type, "text/plain");
		EXPECT_EQ(m.charset, "utf-8");
		EXPECT_EQ(m.transfer_encoding, "base64");
		EXPECT_TRUE(m.defects.empty());
		// The device's wall clock, 8 hours east, with its zone.
		struct tm tm;
		// 28800 seconds are 8 hours. Adding them and formatting as UTC gives the device's hour
		// whatever the zone of the test machine: 01:30 UTC becomes " 09:".
		time_t wall = sent_at + 28800;
		gmtime_r(&wall, &tm);
		char hour[16];
		strftime(hour, sizeof(hour), " %H:", &tm);
		EXPECT_NE(m.date.find(hour), std::string::npos) << m.date;
		EXPECT_NE(m.date.find("+0800"), std::string::npos) << m.date;
		int dates = 0;
		for (const auto &h : m.headers)
			dates += h.first == "Date";
		EXPECT_EQ(dates, 1) << m.raw;

		std::string code = code_in(m);
		ASSERT_EQ(code.size(), 6u) << m.body;
		row_ptr row = code_row(kGuest);
		ASSERT_TRUE(row);
		// In the second round the row of the first is already used up, so a 2 here also shows that
		// a new code brings a fresh count.
		EXPECT_EQ(row->values[EMAIL_COL_SHARE_COUNT].i, 2);
		// Picked to differ from the real code, which could by chance be 000000.
		std::string wrong = code == "000000" ? "111111" : "000000";
		EXPECT_EQ(check(kGuest, wrong), 7);
		EXPECT_EQ(check("other@example.com", code), 7);
		// Neither refused check has used up a login.
		EXPECT_EQ(code_row(kGuest)->values[EMAIL_COL_SHARE_COUNT].i, 2);
		// Each right answer uses one of the two logins. The third try gets 5, used up, and not 7,
		// which stands for a wrong code or address.
		EXPECT_EQ(check(kGuest, code), 0);
		EXPECT_EQ(check(kGuest, code), 0);
		EXPECT_EQ(check(kGuest, code), 5);
	}
	std::string log = daemon->output();
	// Checked with the debug settings at 5, so the more talkative log must keep the password and
	// the codes out as well.
	EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
	for (const Mail &m : smtp.mails())
		EXPECT_EQ(log.find(code_in(m)), std::string::npos) << log;
}

TEST_F(Email, MaxUserZeroStoresTheCodeButEveryLoginIsUsedUp)
{
	Portal p;
	p.max_user = 0;
	EXPECT_EQ(send(std::string("tag~") + kGuest + "~" + std::to_string(add_portal(p))), std::string("0~") + kGuest + "~0~tag");
	ASSERT_EQ(smtp.mails().size(), 1u);
	std::string code = code_in(smtp.mails()[0]);
	ASSERT_TRUE(code_row(kGuest));
	// The code is right, so the result is 5 and not 7: the row is found but has no login left.
	EXPECT_EQ(check(kGuest, code), 5);
	EXPECT_EQ(check(kGuest, code), 5);
}

TEST_F(Email, FailedSendsNotifyTwoAndStoreNoCode)
{
	testsupport::SmtpServer misnamed(root, ca, kUser, kPassword, "DNS:other.example", 2587, 2465);
	const struct {
		const char *what, *script;
		Portal portal;
		int auths;	/* AUTH commands the server saw */
		int connections;	/* one attempt per job */
	} cases[] = {
		{"451 to DATA", R"({"data_reply": "451 4.3.0 try again later"})", Portal{}, 1, 1},
		{"dropped at DATA", R"({"drop_at": "DATA"})", Portal{1, 465}, 1, 1},
		{"dropped at MAIL", R"({"drop_at": "MAIL"})", Portal{}, 1, 1},
		{"dropped at EHLO over TLS", R"({"drop_at": "EHLO"})", Portal{1, 465}, 0, 1},
		{"STARTTLS stripped", R"({"starttls": false})", Portal{}, 0, 1},
		// A peer in the middle that strips STARTTLS and would take the password and the mail in clear.
		{"STARTTLS stripped, mail taken without AUTH", R"({"starttls": false, "auth_optional": true})", Portal{}, 0,
		 1},
		{"wrong password", "{}", Portal{0, 587, 2, "127.0.0.1", "wrong"}, 1, 1},
		{"nobody listening", "{}", Portal{0, 2999}, 0, 0},
		{"unknown host", "{}", Portal{1, 465, 2, "no-such-host.invalid"}, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		smtp.script(c.script);
		int before = auth_lines(smtp);
		int connections = smtp.connections();
		EXPECT_EQ(send(std::string("tag~") + kGuest + "~" + std::to_string(add_portal(c.portal))), std::string("0~") + kGuest + "~2~tag");
		// The server's log may trail its reply.
		testsupport::eventually([&] { return auth_lines(smtp) - before >= c.auths; }, 2s);
		EXPECT_EQ(auth_lines(smtp) - before, c.auths) << smtp.process().output();
		EXPECT_EQ(smtp.connections() - connections, c.connections) << smtp.process().output();
		EXPECT_FALSE(code_row(kGuest));
	}
	EXPECT_NE(daemon->output().find("offers no STARTTLS"), std::string::npos);

	// The test CA's certificate, but for another host name: refused before AUTH in both modes.
	for (const Portal &p : {Portal{0, 2587}, Portal{1, 2465}}) {
		EXPECT_EQ(send(std::string("tag~") + kGuest + "~" + std::to_string(add_portal(p))), std::string("0~") + kGuest + "~2~tag");
	}
	EXPECT_EQ(auth_lines(misnamed), 0) << misnamed.process().output();
	EXPECT_TRUE(misnamed.mails().empty());
	EXPECT_TRUE(smtp.mails().empty());
	EXPECT_FALSE(code_row(kGuest));
}

TEST_F(Email, CodesAreCappedPerAddressForAnHourAndPerDeviceForAMinute)
{
	set("email.limit.address", "1");
	set("email.limit.device", "2");
	const std::string id = std::to_string(add_portal(Portal{}));
	EXPECT_EQ(send(std::string("t~") + kGuest + "~" + id), std::string("0~") + kGuest + "~0~t");
	EXPECT_EQ(send("t~GUEST@Example.com~" + id), "0~GUEST@Example.com~3~t") << "one mailbox, however cased";
	EXPECT_NE(daemon->output().find("Too many codes for GUEST@Example.com: 1 an hour, nothing sent"),
		  std::string::npos);
	EXPECT_EQ(send("t~other@example.com~" + id), "0~other@example.com~0~t");
	EXPECT_EQ(send("t~third@example.com~" + id), "0~third@example.com~4~t");
	EXPECT_NE(daemon->output().find("Too many email codes: 2 a minute, nothing sent to third@example.com"),
		  std::string::npos);
	EXPECT_EQ(smtp.mails().size(), 2u);
	EXPECT_FALSE(code_row("third@example.com"));

	set("test.clock.offset", "60");
	EXPECT_EQ(send("t~third@example.com~" + id), "0~third@example.com~0~t");
	EXPECT_EQ(send(std::string("t~") + kGuest + "~" + id), std::string("0~") + kGuest + "~3~t");
	set("test.clock.offset", "3600");
	EXPECT_EQ(send(std::string("t~") + kGuest + "~" + id), std::string("0~") + kGuest + "~0~t");
	EXPECT_EQ(smtp.mails().size(), 4u);
}

TEST_F(Email, SilentServersFreeTheWorkerWithinTheTimeout)
{
	int fd = silent_listener(2025);
	ASSERT_GE(fd, 0);
	// 10.1.2.3 answers nothing: its packets go out on a link where nobody has the address.
	ASSERT_EQ(testsupport::run_cmd("ip link add em0 type veth peer name em1 && ip link set em0 up && "
				       "ip link set em1 up && ip addr add 10.1.2.1/24 dev em0 && "
				       "ip neigh add 10.1.2.3 lladdr 02:00:00:00:00:09 dev em0 nud permanent"),
		  0);
	set("email.timeout", "1");
	for (const char *server : {"127.0.0.1", "10.1.2.3"})
		for (int ssl : {0, 1}) {
			SCOPED_TRACE(std::string(server) + " ssl " + std::to_string(ssl));
			auto start = std::chrono::steady_clock::now();
			EXPECT_EQ(send(std::string("tag~") + kGuest + "~" + std::to_string(add_portal(Portal{ssl, 2025, 2, server}))),
				  std::string("0~") + kGuest + "~2~tag");
			// Well above the timeout of 1 s, since the span also covers adding the portal, the bus
			// and the notification.
			EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
		}
	close(fd);
}

TEST_F(Email, MalformedJobsAreOnlyLoggedAndBadAddressesNotifiedWithoutSending)
{
	// A usable portal, so that a job below can fail only for its own shape or its address.
	int id = add_portal(Portal{});
	const std::string id_text = std::to_string(id);
	// In turn: no id, an empty id, an id that is no number, one beyond 32 bits, an empty tag, an
	// empty address, a tag of 100 characters, an empty job and raw bytes.
	const std::string malformed[] = {
		std::string("tag~") + kGuest,
		std::string("tag~") + kGuest + "~",
		std::string("tag~") + kGuest + "~x1",
		std::string("tag~") + kGuest + "~99999999999",
		std::string("~") + kGuest + "~" + id_text,
		std::string("tag~~") + id_text,
		std::string(100, 't') + "~" + kGuest + "~" + id_text,
		"",
		"\x01\x02\xff~\x80",
	};
	for (const auto &job : malformed)
		testsupport::bus_publish_text("auth.send.email", job);
	// The notification repeats the address as the daemon holds it. The last one has 66 characters
	// and comes back cut to 63: 60 letters and "@bb".
	const struct {
		std::string addr, notified;
	} bad[] = {
		{"guest@example.com\r\nBcc: x@y.z", "guest@example.com\r\nBcc: x@y.z"},
		{"gu est@example.com", "gu est@example.com"},
		{"guest.example.com", "guest.example.com"},
		{"a@b.c,d@e.f", "a@b.c,d@e.f"},
		{"' OR 1=1 --@x", "' OR 1=1 --@x"},
		{std::string(60, 'a') + "@bb.cc", std::string(60, 'a') + "@bb"},
	};
	for (const auto &b : bad) {
		EXPECT_EQ(send("tag&x=1~" + b.addr + "~" + id_text), "0~" + b.notified + "~2~tag&x=1");
	}
	// Malformed jobs were taken before these and notified nothing.
	EXPECT_EQ(web.local_msgs().size(), sizeof(bad) / sizeof(bad[0]));
	EXPECT_NE(daemon->output().find("Invalid info `tag~guest@example.com`"), std::string::npos);
	EXPECT_TRUE(smtp.mails().empty());
	EXPECT_EQ(auth_lines(smtp), 0);
	db_table_t *tb = get_email_table();
	EXPECT_EQ(tb->count(tb), 0);
	EXPECT_TRUE(daemon->running());
}

TEST_F(Email, ATestJobThenARealJobEachUseTheirOwnSettings)
{
	set("test.email.user_name", kUser);
	set("test.email.user_pass", kPassword);
	set("test.email.smtp_server", "localhost");
	set("test.email.content", "Test: your code is $$CODE$$.");
	set("test.email.ssl_enable", "1");
	set("test.email.smtp_port", "465");
	set("test.email.max_user", "1");
	set("sys.language", "cn");
	Portal p;
	p.content = "Your code is $$CODE$$.";
	int id = add_portal(p);

	// Portal id 0 selects the test.email.* settings, and the notification then starts with 1
	// instead of 0.
	EXPECT_EQ(send(std::string("t1~") + kGuest + "~0"), std::string("1~") + kGuest + "~0~t1");
	EXPECT_EQ(send(std::string("t2~") + kGuest + "~" + std::to_string(id)), std::string("0~") + kGuest + "~0~t2");

	auto mails = smtp.mails();
	ASSERT_EQ(mails.size(), 2u);
	EXPECT_EQ(mails[0].port, 465);
	EXPECT_NE(mails[0].body.find("Test: your code is "), std::string::npos) << mails[0].body;
	EXPECT_EQ(mails[1].port, 587);
	EXPECT_EQ(code_in(mails[1]).size(), 6u) << mails[1].body;
	EXPECT_EQ(mails[1].body.find("Test:"), std::string::npos);
	// Chinese device, no Chinese subject set: the default word, encoded.
	for (const Mail &m : mails) {
		EXPECT_EQ(m.subject, "验证码");
		EXPECT_EQ(header(m, "Subject"), "=?utf-8?b?6aqM6K+B56CB?=");
	}
	// Both jobs went to the same guest. 2 is the portal's max_user; the test job's own setting of
	// 1 would show here if it carried over.
	EXPECT_EQ(code_row(kGuest)->values[EMAIL_COL_SHARE_COUNT].i, 2);

	set("portal.email.subject.cn", "您的验证码");
	send(std::string("t3~") + kGuest + "~" + std::to_string(id));
	// The new subject is used by the running daemon, without a restart.
	ASSERT_EQ(smtp.mails().size(), 3u);
	EXPECT_EQ(smtp.mails()[2].subject, "您的验证码");
}

TEST_F(Email, RandomJobsNeverReachTheServer)
{
	// Addresses and ids that parse, but no portal with settings behind them.
	const char *const fields[] = {
		kGuest, "a@b", "x@y\r\nBcc: z@w", "0", "99", "-1", "", "~", "%s%n", "' OR 1=1 --", "999999999999",
		"guest@example.com~7", "\xff\xfe@\x01",
	};
	std::mt19937 rng(20261221u);
	const size_t n_fields = sizeof(fields) / sizeof(fields[0]);
	for (int i = 0; i < 150; i++) {
		std::string p;
		if (rng() % 4 == 0) {
			for (size_t n = rng() % 300; n; n--)
				p.push_back(static_cast<char>(rng() % 256));
		} else if (rng() % 3 == 0) {
			// A job's shape, which only a portal id of digits alone lets parse.
			p = std::string(fields[rng() % n_fields]) + "~" + fields[rng() % n_fields] + "~" +
			    std::to_string(rng() % 100);
		} else {
			for (size_t n = 1 + rng() % 4, f = 0; f < n; f++) {
				if (f)
					p += '~';
				p += fields[rng() % n_fields];
				if (rng() % 8 == 0)
					p += std::string(rng() % 120, 'x');
			}
		}
		testsupport::bus_publish(rng() % 2 ? "auth.send.email" : "test.email.check", p);
	}
	EXPECT_EQ(check(kGuest, "123456"), 7);	// every job before it taken from the bus
	// The workers are done when the notifications stop coming.
	size_t seen = 0;
	while (testsupport::eventually([&] { return web.local_msgs().size() != seen; }, 1500ms))
		seen = web.local_msgs().size();
	EXPECT_TRUE(daemon->running());
	EXPECT_GT(seen, 5u);	// jobs that parse are answered
	for (const LocalMsg &m : web.local_msgs()) {
		EXPECT_EQ(m.msg, "auth.email.result");
		EXPECT_NE(m.data.find("~2~"), std::string::npos) << m.data;
	}
	EXPECT_TRUE(smtp.mails().empty());
	EXPECT_EQ(auth_lines(smtp), 0);
	db_table_t *tb = get_email_table();
	EXPECT_EQ(tb->count(tb), 0);
}

// The queue drop runs the handler in this process, so the workers can be
// held and the queue filled without the bus in between.
TEST(EmailQueue, AFullQueueDropsTheJobWithResultTwoAndNeverBlocks)
{
	testsupport::DeviceRoot root;
	testsupport::WebServer web(root);
	StdoutCapture log(root.host("/var/stdout.txt"));
	// As lychgate's start-up does: a worker may still be writing its TLS
	// hello to a connection the test closes.
	signal(SIGPIPE, SIG_IGN);
	set("email.timeout", "20");
	set("email.limit.address", "100");
	// A CA of one certificate: ten workers each parsing the system's whole
	// bundle at once take seconds under the sanitizers on a loaded machine.
	testsupport::TestCa ca(root);
	set("https.ca.file", ca.cert());
	ASSERT_NE(https_init(), 0);
	g_emailuser_tb = get_email_table();
	int listener = silent_listener(2026);
	ASSERT_GE(listener, 0);
	const std::string id = std::to_string(add_portal(Portal{1, 2026}));

	// Every worker holds a job, in its TLS handshake with the silent server.
	std::vector<int> held;
	for (int i = 0; i < 10; i++)
		async_send_email("auth.send.email", const_cast<char *>(("w~guest@example.com~" + id).c_str()), 64);
	for (int i = 0; i < 10; i++) {
		struct pollfd p = {listener, POLLIN, 0};
		ASSERT_EQ(poll(&p, 1, 10000), 1);
		held.push_back(accept(listener, nullptr, nullptr));
	}
	for (int i = 0; i < 1024; i++)
		async_send_email("auth.send.email", const_cast<char *>("filler"), 7);
	async_send_email("auth.send.email", const_cast<char *>(("drop~guest@example.com~" + id).c_str()), 64);

	auto msgs = web.wait_local_msgs(1);
	ASSERT_EQ(msgs.size(), 1u);
	EXPECT_EQ(msgs[0].data, "0~guest@example.com~2~drop");
	EXPECT_NE(log.text().find("Failed to queue the email job"), std::string::npos);

	// Released, the workers fail their jobs and drain the queue.
	for (int fd : held)
		close(fd);
	close(listener);
	msgs = web.wait_local_msgs(11);
	ASSERT_EQ(msgs.size(), 11u);
	for (size_t i = 1; i < msgs.size(); i++)
		EXPECT_EQ(msgs[i].data, "0~guest@example.com~2~w");
	EXPECT_TRUE(testsupport::eventually([&] {
		std::string text = log.text();
		size_t n = 0;
		for (size_t at = 0; (at = text.find("Invalid info `filler`", at)) != std::string::npos; at++)
			n++;
		return n == 1024;
	}));
}

} // namespace
