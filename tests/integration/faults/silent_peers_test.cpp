// An SMS gateway and an SMTP server that take the connection and then say
// nothing: each send is reported failed within the client's time limit, the
// guest's login on a code finds none, and the workers are free for later sends.
// A local web server that says nothing holds up no handler of the daemon.
#include <signal.h>

#include <algorithm>

#include "faults_fixture.h"
#include "tables/account.h"
#include "tables/portal_auth.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::SmtpServer;

class SilentPeers : public EmailLoginTest {
protected:
	void SetUp() override
	{
		EmailLoginTest::SetUp();
		set("https.timeout.total", "1");
		set("email.timeout", "1");
	}

	static std::string record(const std::string &kind, const std::string &who, const std::string &ip, int portal)
	{
		return kind + "~" + who + "~000000~" + mac_of(ip) + "~" + ip + "~page~" + std::to_string(portal);
	}

	/* Publishes every job at once and waits for as many results of `msg`; their data, sorted. The
	 * wait is shorter than the peers' own idle limits (30 s), so only the daemon's limits end it. */
	std::vector<std::string> send_all(const std::string &topic, const std::vector<std::string> &jobs,
					  const std::string &msg)
	{
		size_t before = results(msg).size();
		for (const auto &job : jobs)
			testsupport::bus_publish_text(topic, job);
		eventually([&] { return results(msg).size() >= before + jobs.size(); }, 12s);
		std::vector<std::string> got;
		auto all = results(msg);
		for (size_t i = before; i < all.size(); i++)
			got.push_back(all[i].data);
		std::sort(got.begin(), got.end());
		return got;
	}
};

TEST_F(SilentPeers, SilentGatewayFailsEverySendOnItsWorkersAndTheCodeLogin)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	gw.silent();
	start_daemon();
	// More jobs than the four workers.
	std::vector<std::string> jobs, want;
	for (int i = 0; i < 6; i++) {
		std::string phone = "1380000000" + std::to_string(i);
		jobs.push_back("t~" + phone + "~" + std::to_string(portal) + "~");
		want.push_back("0~" + phone + "~1~t");
	}
	EXPECT_EQ(send_all("auth.send.sms", jobs, "auth.sms.result"), want);
	EXPECT_EQ(stored_code("13800000000"), "") << "a code never sent is never valid";
	EXPECT_NE(login(record("sms", "13800000000", "10.0.0.2", portal)).substr(0, 2), "0~");
	EXPECT_EQ(online_count(), 0);

	gw.answer({{200, "1"}});
	EXPECT_EQ(send_sms("t~13900000000~" + std::to_string(portal) + "~"), "0~13900000000~0~t");
	EXPECT_EQ(stored_code("13900000000"), last_code());
	EXPECT_TRUE(daemon->running());
}

TEST_F(SilentPeers, SmtpServerSilentAtGreetingOrLastReplyFailsTheSendAndTheCodeLogin)
{
	const int starttls = add_email_portal(1, 0, SmtpServer::kStarttlsPort);
	const int tls = add_email_portal(1, 1, SmtpServer::kTlsPort);
	start_daemon();
	int ip = 2;
	// Twelve jobs for the ten workers before the greeting, one per kind of TLS at the last reply.
	const struct {
		const char *stage;
		int jobs;
	} stages[] = {{"CONNECT", 12}, {"DATA", 2}};
	for (const auto &s : stages) {
		const std::string stage = s.stage;
		SCOPED_TRACE(stage);
		smtp.script("{\"silent_at\": \"" + stage + "\"}");
		std::vector<std::string> jobs, want;
		for (int i = 0; i < s.jobs; i++) {
			std::string guest = stage + std::to_string(i) + "@example.com";
			jobs.push_back("t~" + guest + "~" + std::to_string(i % 2 ? tls : starttls));
			want.push_back("0~" + guest + "~2~t");
		}
		std::sort(want.begin(), want.end());
		EXPECT_EQ(send_all("auth.send.email", jobs, "auth.email.result"), want);
		std::string guest = stage + "0@example.com";
		EXPECT_EQ(login(record("email", guest, "10.0.0." + std::to_string(ip++), starttls)),
			  "7~page~" + std::to_string(starttls));
	}
	EXPECT_TRUE(smtp.mails().empty());
	EXPECT_EQ(online_count(), 0);

	smtp.script("{}");
	ip = 20;
	for (int portal : {starttls, tls}) {
		const std::string at = "10.0.0." + std::to_string(ip++);
		EXPECT_EQ(send_email("t~later@example.com~" + std::to_string(portal)), "0~later@example.com~0~t");
		ASSERT_FALSE(smtp.mails().empty());
		std::string code = code_in(smtp.mails().back());
		EXPECT_EQ(login("email~later@example.com~" + code + "~" + mac_of(at) + "~" + at + "~page~" +
				std::to_string(portal)),
			  "0~page~" + std::to_string(portal));
	}
	EXPECT_TRUE(daemon->running());
}

// The web server takes the connections and answers none (stopped): the
// login results wait for it, up to their bound, and the oldest go past it,
// counted in an error line; the loop decides, kicks and keeps house meanwhile
// as if it answered. Once it answers again, the newest results reach it.
TEST_F(FaultTest, SilentWebServerHoldsUpNoHandlerAndLosesOnlyTheOldestResults)
{
	const int bound = 1024, n = bound + 200;
	set("https.timeout.total", "20");	// the first post waits through the whole silence
	set("test.clock.scale", "60");		// a housekeeping pass every second
	int meter = add_account("meter", AUTH_ACCT_PERIOD_TYPE_PERIOD, "100000");
	int kicked = add_account("kicked");
	start_daemon();
	online("Web", "meter", "10.9.0.2", "02:00:00:09:00:02");
	online("Web", "kicked", "10.9.0.3", "02:00:00:09:00:03");
	settle();
	auto used = [&] {
		db_row_t *acct = account(meter);
		int t = acct ? acct->values[AUTH_ACCT_COL_USED_TIME].i : -1;
		free(acct);
		return t;
	};

	web.process().signal(SIGSTOP);
	const auto ips = guests(1, n);
	std::vector<std::string> logins;
	for (const auto &ip : ips)
		logins.push_back(onekey_login(ip));
	publish_storm("auth.request.auth", logins);
	settle(10s);
	EXPECT_EQ(online_count(), n + 2);
	int before = used();
	testsupport::bus_publish_int("auth.user.kick.id", kicked);
	EXPECT_TRUE(eventually([&] {
		db_row_t *row = online_by_mac("02:00:00:09:00:03");
		free(row);
		return row == nullptr;
	}, 2s)) << "no kick";
	EXPECT_TRUE(eventually([&] { return used() > before; }, 3s)) << "no housekeeping pass";
	web.process().signal(SIGCONT);

	// The first result was on its way; of those that waited, the oldest went.
	ASSERT_TRUE(eventually([&] { return answered().count(ips[n - 1]); }, 30s));
	std::vector<int> got;
	std::map<std::string, int> index;
	for (int i = 0; i < n; i++)
		index[ips[i]] = i;
	for (const auto &m : results("portal.auth.result")) {
		auto at = index.find(m.data.substr(2, m.data.rfind('~') - 2));
		got.push_back(at == index.end() ? -1 : at->second);
	}
	std::vector<int> want = {0};
	for (int i = n - bound; i < n; i++)
		want.push_back(i);
	EXPECT_EQ(got, want);
	const std::string line = " login results wait for the web server: dropped the ";
	std::string out = daemon->output();
	size_t at = out.find(line);
	EXPECT_NE(out.find("1024" + line + std::to_string(n - bound - 1) + " oldest\n"), std::string::npos) << out;
	EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "one line";
	EXPECT_TRUE(daemon->running());
}

} // namespace
