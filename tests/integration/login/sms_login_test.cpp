// SMS logins end to end: the job on the bus, the gateway stand-in, the
// stored code, the login and the web server's notifications.
#include <algorithm>
#include <cstdlib>

#include "login_fixture.h"
#include "lychgate/codes/sms/sms.h"
#include "raw_db.h"
#include "sysutil.h"
#include "tables/online.h"
#include "tables/portal_auth.h"
#include "tables/smsuser.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

db_val_t str_db(const char *s)
{
	db_val_t v;
	v.s = const_cast<char *>(s);
	return v;
}

std::string field(const testsupport::GatewayRequest &r, const std::string &name)
{
	for (auto &f : r.fields)
		if (f.first == name)
			return f.second;
	return "<none>";
}

class SmsLogin : public LoginTest {
protected:
	// Stores `code` for `phone` as sent `age` seconds ago.
	void store_code(const std::string &phone, const std::string &code, long age)
	{
		db_table_t *tb = get_smsuser_table();
		db_val_t v[SMSUSER_COL_NUM];
		v[SMSUSER_COL_PHONE].s = const_cast<char *>(phone.c_str());
		v[SMSUSER_COL_CODE].s = const_cast<char *>(code.c_str());
		v[SMSUSER_COL_START_TIME].i = static_cast<int>(get_sys_uptime() - age);
		ASSERT_NE(tb->add_or_replace(tb, v), 0);
	}

	// What `step` returns, from a run that began and ended in one second of
	// uptime, so that the ages it set are the ages the daemon saw.
	template <typename Step>
	auto within_one_second(Step step) -> decltype(step())
	{
		for (int tries = 0; tries < 20; tries++) {
			long before = get_sys_uptime();
			auto seen = step();
			if (get_sys_uptime() == before)
				return seen;
		}
		ADD_FAILURE() << "the clock ticked during every try";
		return {};
	}

	std::string record(const std::string &phone, const std::string &code, const std::string &ip, int portal)
	{
		return "sms~" + phone + "~" + code + "~" + mac_of(ip) + "~" + ip +
		       "~page~" + std::to_string(portal);
	}
};

TEST_F(SmsLogin, CodeBySmsLogsInOnceThenIsRefused)
{
	int portal = add_portal(2, SMS_PROVIDER_JXT);
	start_daemon();

	EXPECT_EQ(send_sms("page&msg=x~13800000000~" + std::to_string(portal) + "~"), "0~13800000000~0~page&msg=x");
	auto reqs = gw.requests();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0].scheme, "http");
	EXPECT_EQ(reqs[0].path, "/sys_port/gateway/index.asp");
	EXPECT_EQ(field(reqs[0], "id"), "jxt user");
	EXPECT_EQ(field(reqs[0], "pwd"), "jxt&pwd");
	EXPECT_EQ(field(reqs[0], "to"), "13800000000");
	std::string code = last_code();
	ASSERT_EQ(code.size(), 4u) << field(reqs[0], "content");
	EXPECT_EQ(field(reqs[0], "content"), "Code " + code);
	EXPECT_EQ(stored_code("13800000000"), code);

	EXPECT_EQ(login(record("13800000000", code, "10.0.0.2", portal)), "0~page~" + std::to_string(portal));
	db_row_t *row = online_by_mac("02:00:00:00:00:02");
	ASSERT_NE(row, nullptr);
	EXPECT_STREQ(row->values[AUTH_OL_COL_TYPE].s, "Web");
	EXPECT_STREQ(row->values[AUTH_OL_COL_USERNAME].s, "13800000000");
	EXPECT_EQ(row->values[AUTH_OL_COL_USER_ID].i, 0);
	EXPECT_EQ(row->values[AUTH_OL_COL_WEB_AUTH_ID].i, portal);
	free(row);
	EXPECT_EQ(kernel_expire_time("10.0.0.2"), 2 * 3600);
	EXPECT_EQ(stored_code("13800000000"), "");

	// The same code again, from another address: refused, and nothing changes.
	EXPECT_EQ(login(record("13800000000", code, "10.0.0.3", portal)), "7~page~" + std::to_string(portal));
	EXPECT_EQ(online_count(), 1);
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.2"));
	EXPECT_EQ(daemon->output().find(code), std::string::npos) << "a code in the log";
}

TEST_F(SmsLogin, NexmoOverHttpsWithTheTestCa)
{
	int portal = add_portal(1, SMS_PROVIDER_NEXMO);
	gw.answer({{200, "{\"messages\":[{\"status\":\"0\"}]}"}});
	start_daemon();

	EXPECT_EQ(send_sms("t~447700900000~" + std::to_string(portal) + "~"), "0~447700900000~0~t");
	auto reqs = gw.requests();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0].scheme, "https");
	EXPECT_EQ(reqs[0].path, "/sms/json");
	EXPECT_EQ(field(reqs[0], "api_key"), "nexmo-key");
	EXPECT_EQ(field(reqs[0], "api_secret"), "nexmo=secret");
	EXPECT_EQ(field(reqs[0], "type"), "unicode");
	EXPECT_EQ(field(reqs[0], "from"), "X");
	std::string code = last_code();
	EXPECT_EQ(login(record("447700900000", code, "10.0.0.2", portal)), "0~page~" + std::to_string(portal));
	EXPECT_EQ(kernel_expire_time("10.0.0.2"), 3600);
	EXPECT_EQ(daemon->output().find("nexmo=secret"), std::string::npos);
	EXPECT_EQ(daemon->output().find("nexmo%3Dsecret"), std::string::npos);

	// Nexmo's failure marker in a 200 answer.
	gw.answer({{200, "{\"messages\":[{\"status\":\"4\",\"error-text\":\"Bad Credentials\"}]}"}});
	EXPECT_EQ(send_sms("t~447700900001~" + std::to_string(portal) + "~"), "0~447700900001~2~t");
	EXPECT_EQ(stored_code("447700900001"), "");
}

TEST_F(SmsLogin, NumberOnlineElsewhereIsEndedFirst)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	start_daemon();
	store_code("13800000000", "1111", 0);
	ASSERT_EQ(login(record("13800000000", "1111", "10.0.0.2", portal)), "0~page~" + std::to_string(portal));
	store_code("13800000000", "2222", 0);
	ASSERT_EQ(login(record("13800000000", "2222", "10.0.0.3", portal)), "0~page~" + std::to_string(portal));

	EXPECT_EQ(online_count(), 1);
	db_row_t *row = online_by_mac("02:00:00:00:00:03");
	ASSERT_NE(row, nullptr);
	EXPECT_STREQ(row->values[AUTH_OL_COL_IP].s, "10.0.0.3");
	free(row);
	EXPECT_THAT(kernel_users(), ElementsAre("10.0.0.3"));
	EXPECT_NE(daemon->output().find("Kick old user `13800000000` for new auth request"), std::string::npos);
}

TEST_F(SmsLogin, CodeLivesAnHourToTheSecond)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	start_daemon();
	std::string id = std::to_string(portal);
	// A try whose second ran out may have logged in: the next comes from
	// another address, as an address already online is refused.
	int host = 2;
	EXPECT_EQ(within_one_second([&] {
		store_code("13800000000", "1234", 3600);
		return login(record("13800000000", "1234", "10.0.0." + std::to_string(host++), portal));
	}), "0~page~" + id);
	EXPECT_EQ(within_one_second([&] {
		store_code("13800000001", "1234", 3601);
		return login(record("13800000001", "1234", "10.0.1.3", portal));
	}), "7~page~" + id);
	EXPECT_EQ(stored_code("13800000001"), "1234") << "an expired code is refused, not deleted";
}

TEST_F(SmsLogin, WrongCodesAreRefusedWholeAndLeaveTheCode)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	start_daemon();
	std::string id = std::to_string(portal);
	store_code("13800000000", "1234", 100);
	// Four misses, one short of the limit: a head, a longer code, a tail.
	for (const char *wrong : {"1235", "123", "12345", "0234"}) {
		EXPECT_EQ(login(record("13800000000", wrong, "10.0.0.2", portal)), "7~page~" + id) << wrong;
		EXPECT_EQ(stored_code("13800000000"), "1234") << wrong;
	}
	EXPECT_EQ(online_count(), 0);
	EXPECT_EQ(login(record("13800000000", "1234", "10.0.0.2", portal)), "0~page~" + id);
}

TEST_F(SmsLogin, FiveWrongCodesWithdrawTheCodeAndANewCodeCountsAfresh)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	start_daemon();
	std::string id = std::to_string(portal);
	store_code("13800000000", "1234", 100);
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(login(record("13800000000", "000" + std::to_string(i), "10.0.0.2", portal)), "7~page~" + id);
	EXPECT_EQ(stored_code("13800000000"), "1234");
	// A new code: four more misses leave it.
	store_code("13800000000", "5678", 50);
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(login(record("13800000000", "000" + std::to_string(i), "10.0.0.2", portal)), "7~page~" + id);
	EXPECT_EQ(stored_code("13800000000"), "5678");
	// The fifth miss on it withdraws it: the right code no longer serves.
	EXPECT_EQ(login(record("13800000000", "0009", "10.0.0.2", portal)), "7~page~" + id);
	EXPECT_EQ(stored_code("13800000000"), "");
	EXPECT_EQ(login(record("13800000000", "5678", "10.0.0.2", portal)), "7~page~" + id);
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
}

// Five misses do not buy a new code at once: the withdrawn code's send time
// still holds the next one back, and the number's hourly cap stays counted.
TEST_F(SmsLogin, AWithdrawnCodeStillHoldsTheNextCodeBack)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	start_daemon();
	std::string id = std::to_string(portal);
	store_code("13800000000", "1234", 5);
	for (int i = 0; i < SMS_MAX_WRONG; i++)
		ASSERT_EQ(login(record("13800000000", "000" + std::to_string(i), "10.0.0.2", portal)), "7~page~" + id);
	EXPECT_EQ(stored_code("13800000000"), "");
	EXPECT_NE(daemon->output().find("5 wrong codes for tel.13800000000: code withdrawn"), std::string::npos);

	// Nothing sent, and not told it was: the withdrawn code no longer serves.
	EXPECT_EQ(send_sms("t~13800000000~" + id + "~"), "0~13800000000~2~t");
	EXPECT_THAT(gw.requests(), IsEmpty()) << "a new code within 30 s of the last";
	EXPECT_NE(daemon->output().find("Too soon: 13800000000, whose last code was withdrawn: nothing sent"),
		  std::string::npos);

	store_code("13800000000", "", 30);
	EXPECT_EQ(send_sms("t~13800000000~" + id + "~"), "0~13800000000~0~t") << "30 s after it, a new code";
	EXPECT_EQ(gw.requests().size(), 1u);
}

TEST_F(SmsLogin, CodesPerNumberAreCappedForAnHour)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	set("sms.limit.number", "2");
	start_daemon();
	std::string id = std::to_string(portal);
	const std::string job = "t~13800000000~" + id + "~";
	EXPECT_EQ(send_sms(job), "0~13800000000~0~t");
	set("test.clock.offset", "31");	// past the 30-second gap
	EXPECT_EQ(send_sms(job), "0~13800000000~0~t");
	set("test.clock.offset", "62");
	EXPECT_EQ(send_sms(job), "0~13800000000~3~t");
	EXPECT_EQ(send_sms("t~+13800000000~" + id + "~"), "0~+13800000000~3~t") << "the same number with its '+'";
	EXPECT_EQ(gw.requests().size(), 2u);
	EXPECT_NE(daemon->output().find("Too many codes for tel.13800000000: 2 an hour, nothing sent"), std::string::npos);
	EXPECT_EQ(send_sms("t~13800000001~" + id + "~"), "0~13800000001~0~t") << "another number";

	set("test.clock.offset", std::to_string(62 + 3600));
	EXPECT_EQ(send_sms(job), "0~13800000000~0~t");
	EXPECT_EQ(gw.requests().size(), 4u);
	EXPECT_EQ(stored_code("13800000000"), last_code());
}

TEST_F(SmsLogin, CodesOfTheDeviceAreCappedPerMinute)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	set("sms.limit.device", "3");
	start_daemon();
	std::string id = std::to_string(portal);
	for (int i = 0; i < 3; i++) {
		std::string phone = "1380000000" + std::to_string(i);
		EXPECT_EQ(send_sms("t~" + phone + "~" + id + "~"), "0~" + phone + "~0~t");
	}
	EXPECT_EQ(send_sms("t~13800000009~" + id + "~"), "0~13800000009~4~t");
	EXPECT_EQ(send_sms("t~13800000000~0~"), "1~13800000000~4~t") << "test sends count too";
	EXPECT_EQ(gw.requests().size(), 3u);
	EXPECT_EQ(stored_code("13800000009"), "");
	EXPECT_NE(daemon->output().find("Too many sms codes: 3 a minute, nothing sent to tel.13800000009"),
		  std::string::npos);

	set("test.clock.offset", "60");
	EXPECT_EQ(send_sms("t~13800000009~" + id + "~"), "0~13800000009~0~t");
	EXPECT_EQ(gw.requests().size(), 4u);
}

// A code that cannot be read is the device's fault, not a wrong code: 2, and the code serves later.
TEST_F(SmsLogin, AStoreFailureWhileCheckingAnswersTwo)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	start_daemon();
	std::string id = std::to_string(portal);
	store_code("13800000000", "1234", 0);
	testsupport::RawDb mem(root.host("/var/mem.db"));
	mem.exec("ALTER TABLE \"auth-smsuser\" RENAME TO \"auth-smsuser-away\"");
	EXPECT_EQ(login(record("13800000000", "1234", "10.0.0.2", portal)), "2~page~" + id);
	EXPECT_NE(daemon->output().find("Failed to read the sms code of tel.13800000000"), std::string::npos);
	mem.exec("ALTER TABLE \"auth-smsuser-away\" RENAME TO \"auth-smsuser\"");
	EXPECT_EQ(login(record("13800000000", "1234", "10.0.0.2", portal)), "0~page~" + id);
}

TEST_F(SmsLogin, ThirtySecondsBetweenCodesForOneNumber)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	start_daemon();
	std::string job = "t~13800000000~" + std::to_string(portal) + "~";
	// The workers ask for jobs once a second, and a loaded machine adds more:
	// the daemon sees a code a few seconds older than stored. The exact second
	// of the gap is the unit test's (SmsInterval).
	store_code("13800000000", "1234", 25);
	EXPECT_EQ(send_sms(job), "0~13800000000~0~t");
	EXPECT_EQ(gw.requests().size(), 0u) << "too soon: nothing sent";
	EXPECT_EQ(stored_code("13800000000"), "1234") << "the code sent before stays valid";
	EXPECT_NE(daemon->output().find("Too soon: 13800000000"), std::string::npos);

	store_code("13800000000", "1234", 30);
	EXPECT_EQ(send_sms(job), "0~13800000000~0~t");
	EXPECT_EQ(gw.requests().size(), 1u);
	EXPECT_EQ(stored_code("13800000000"), last_code());
}

TEST_F(SmsLogin, GatewayAnswersDecideTheResult)
{
	int jxt = add_portal(1, SMS_PROVIDER_JXT);
	struct {
		int status;
		const char *body;
		int result;
	} cases[] = {
		{200, "1", SMS_SUCCESS},
		{200, "ok-1", SMS_FAILED},		// the provider's failure marker, anywhere in the body
		{500, "1", SMS_TIMEOUT},		// not 200
		{200, "", SMS_FAILED},			// no content
	};
	start_daemon();
	int n = 0;
	for (const auto &c : cases) {
		std::string phone = "1380000000" + std::to_string(n++);
		gw.answer({{c.status, c.body}});
		EXPECT_EQ(send_sms("t~" + phone + "~" + std::to_string(jxt) + "~"), "0~" + phone + "~" + std::to_string(c.result) + "~t")
			<< c.status << " " << c.body;
		EXPECT_EQ(stored_code(phone).empty(), c.result != SMS_SUCCESS) << c.body;
	}
}

TEST_F(SmsLogin, CustomTemplateGetsTheNumberAndTheMessageEncoded)
{
	int portal = add_portal(1, SMS_PROVIDER_CUSTOM, "Your code: $$CODE$$ & more");
	db_table_t *tb = get_portal_auth_table();
	ASSERT_NE(tb->set_col(tb, portal, PORTAL_COL_SMS_URL,
			      str_db("http://127.0.0.1:8009/send?user=me%20x&to=$$PHONENUM$$&msg=$$MSG$$")), 0);
	ASSERT_NE(tb->set_col(tb, portal, PORTAL_COL_SMS_FAIL_CODE, str_db("ERR")), 0);
	ASSERT_NE(tb->set_col(tb, portal, PORTAL_COL_SMS_CODE_TYPE, str_db("utf8")), 0);
	gw.answer({{200, "queued"}, {200, "ERR 7"}});
	start_daemon();

	EXPECT_EQ(send_sms("t~+8613800000000~" + std::to_string(portal) + "~"), "0~+8613800000000~0~t");
	auto reqs = gw.requests();
	ASSERT_EQ(reqs.size(), 1u);
	std::string code = stored_code("+8613800000000");
	ASSERT_EQ(code.size(), 4u);
	EXPECT_EQ(reqs[0].path, "/send");
	EXPECT_EQ(reqs[0].query, "user=me%20x&to=%2B8613800000000&msg=Your%20code%3A%20" + code + "%20%26%20more");
	EXPECT_EQ(field(reqs[0], "to"), "+8613800000000") << "the gateway reads the number as sent";
	EXPECT_EQ(daemon->output().find("user=me"), std::string::npos) << "the template's query in a log line";

	EXPECT_EQ(send_sms("t~13800000001~" + std::to_string(portal) + "~"), "0~13800000001~2~t");
}

TEST_F(SmsLogin, PortalZeroIsATestSendWithTheTestSettings)
{
	add_portal(1, SMS_PROVIDER_NEXMO);	// portal 1 exists, and is not used
	set("test.sms.provider", "1");
	set("test.sms.username", "tester");
	set("test.sms.password", "testpw");
	set("test.sms.content", "Test $$CODE$$");
	start_daemon();
	EXPECT_EQ(send_sms("t~13800000000~0~"), "1~13800000000~0~t");
	auto reqs = gw.requests();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0].scheme, "http");
	EXPECT_EQ(field(reqs[0], "id"), "tester");
	EXPECT_EQ(field(reqs[0], "content"), "Test " + last_code());
	EXPECT_EQ(stored_code("13800000000"), last_code()) << "a test send stores its code too";
	// No 30-second gap for test sends.
	EXPECT_EQ(send_sms("t~13800000000~0~"), "1~13800000000~0~t");
	EXPECT_EQ(gw.requests().size(), 2u);
}

TEST_F(SmsLogin, InvalidJobsSendNothingAndAnswerTwo)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	std::string id = std::to_string(portal);
	struct {
		std::string job, phone_read;
	} cases[] = {
		{"t~13800000000~", "13800000000"},		// no portal id
		{"t~123&to=456~" + id + "~", "123&to=456"},	// parameters in the number
		{"t~12~" + id + "~", "12"},
		{"t~12345678901234567~" + id + "~", "1234567890123456"},
		{"t~+~" + id + "~", "+"},
		{"t~1380000000a~" + id + "~", "1380000000a"},
		{"t~' OR 1=1 --~" + id + "~", "' OR 1=1 --"},
		{"t~13800000000~x1~", "13800000000"},
		{"t~13800000000~" + id + "~more", "13800000000"},
		{"t~13800000000~-1~", "13800000000"},
		{"t~~" + id + "~", ""},
		{"", ""},
	};
	start_daemon();
	// All at once: the workers answer them in any order.
	std::vector<std::string> want;
	for (const auto &c : cases) {
		testsupport::bus_publish_text("auth.send.sms", c.job);
		want.push_back("0~" + c.phone_read + "~2~" + (c.job.empty() ? "" : "t"));
	}
	const size_t n = sizeof(cases) / sizeof(cases[0]);
	ASSERT_TRUE(eventually([&] { return results("auth.sms.result").size() >= n; }, 20s));
	std::vector<std::string> got;
	for (auto &m : results("auth.sms.result"))
		got.push_back(m.data);
	std::sort(got.begin(), got.end());
	std::sort(want.begin(), want.end());
	EXPECT_EQ(got, want);
	EXPECT_THAT(gw.requests(), IsEmpty());
	EXPECT_TRUE(daemon->running());
}

TEST_F(SmsLogin, SilentGatewayFreesTheWorker)
{
	int portal = add_portal(1, SMS_PROVIDER_JXT);
	set("https.timeout.total", "1");
	gw.silent();
	start_daemon();
	std::string id = std::to_string(portal);
	// More jobs than workers: each waits out the client's limit, none for ever.
	for (int i = 0; i < 5; i++)
		testsupport::bus_publish_text("auth.send.sms", "t~1380000000" + std::to_string(i) + "~" + id + "~");
	EXPECT_TRUE(eventually([&] { return results("auth.sms.result").size() == 5; }, 20s));
	for (auto &m : results("auth.sms.result"))
		EXPECT_EQ(m.data.substr(m.data.size() - 4), "~1~t") << m.data;
	gw.answer({{200, "1"}});
	EXPECT_EQ(send_sms("t~13900000000~" + id + "~"), "0~13900000000~0~t");
}

} // namespace
