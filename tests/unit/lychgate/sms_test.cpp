// The SMS unit's pure parts: the job parser, the gateway URL and message,
// and the reading of the gateway's answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "cfm.h"
#include "device.h"
#include "https.h"
#include "lychgate/codes/sms/sms.h"
#include "lychgate/lychgate.h"
#include "sysutil.h"
#include "tables/portal_auth.h"
#include "tables/smsuser.h"

namespace {

// Copies the malloc'ed text that the URL and message builders return and frees it, so their
// results can be compared inline without a leak. Null becomes "<null>", which matches no expected
// text: an unexpected refusal then shows as a failed comparison, not a crash.
std::string take(char *text)
{
	std::string s = text ? text : "<null>";
	free(text);
	return s;
}

// Zeroing the whole struct makes the fields a test leaves alone read as empty strings, which
// several cases below depend on. snprintf cuts a name or password that is longer than its field.
sms_t provider(int p, const char *name = "", const char *pwd = "")
{
	sms_t sms;
	memset(&sms, 0, sizeof(sms));
	sms.provider = p;
	snprintf(sms.name, sizeof(sms.name), "%s", name);
	snprintf(sms.pwd, sizeof(sms.pwd), "%s", pwd);
	return sms;
}

TEST(SmsJob, FieldsAndPhoneNumbers)
{
	struct {
		std::string text;
		int valid;
		const char *tag, *phone;
		int id;
	} cases[] = {
		{"page~13800000000~3~", 1, "page", "13800000000", 3},
		{"page~+8613800000000~0~", 1, "page", "+8613800000000", 0},
		{"page~123~3", 1, "page", "123", 3},			// the closing "~" may be missing
		{"page~1234567890123456~3~\r\n", 1, "page", "1234567890123456", 3},
		{"page~13800000000~", 0, "page", "13800000000", 0},	// tag and number only
		{"page~12~3~", 0, "page", "12", 0},
		{"page~12345678901234567~3~", 0, "page", "1234567890123456", 0},
		{"page~123&to=456~3~", 0, "page", "123&to=456", 0},
		{"page~++123~3~", 0, "page", "++123", 0},
		{"page~123+~3~", 0, "page", "123+", 0},
		{"page~13800000000~-3~", 0, "page", "13800000000", 0},
		{"page~13800000000~3x~", 0, "page", "13800000000", 0},
		{"page~13800000000~3~4~", 0, "page", "13800000000", 0},
		{"page~13800000000~99999999999~", 0, "page", "13800000000", 0},
		{"~13800000000~3~", 0, "", "", 0},
		{std::string(100, 't') + "~13800000000~3~", 0, "", "", 0},
		{"\xff\xfe~13800000000~3~", 1, "\xff\xfe", "13800000000", 3},	// the tag is opaque
		{"", 0, "", "", 0},
	};
	for (const auto &c : cases) {
		sms_job_t job;
		EXPECT_EQ(parse_sms_job(c.text.c_str(), &job), c.valid) << c.text;
		// Compares just as many characters as the expected tag has, so an expected "" matches
		// whatever was stored. The row with a tag of 100 characters therefore checks the refusal
		// and the empty number, not what is left in job.tag.
		EXPECT_EQ(std::string(job.tag).substr(0, strlen(c.tag)), c.tag) << c.text;
		// The number is compared for refused jobs too: 17 digits are refused, yet the first 16
		// stay in job.phone. A job refused for its tag leaves the number empty.
		EXPECT_STREQ(job.phone, c.phone) << c.text;
		if (c.valid) {
			EXPECT_EQ(job.id, c.id) << c.text;
		}
	}
	sms_job_t job;
	EXPECT_EQ(parse_sms_job(nullptr, &job), 0);
}

// The status line comes first: without a 200 the result is SMS_TIMEOUT, even when " 200 OK" turns
// up in the body. After a 200 the body decides by provider. A hyphen fails a JXT answer, but the
// "-1" in a Nexmo answer does not.
TEST(SmsAnswer, StatusAndMarkerDecide)
{
	sms_t custom = provider(SMS_PROVIDER_CUSTOM);
	// The custom gateway's failure marker: "ERR 7" contains it and fails, "queued-1" does not and
	// succeeds. The last row leaves the marker empty, and there even "ok" counts as failed.
	snprintf(custom.fail_feature, sizeof(custom.fail_feature), "%s", "ERR");
	struct {
		sms_t sms;
		const char *rsp;
		int result;
	} cases[] = {
		{provider(SMS_PROVIDER_JXT), "HTTP/1.1 200 OK\r\nA: b\r\n\r\n1", SMS_SUCCESS},
		{provider(SMS_PROVIDER_JXT), "HTTP/1.1 200 OK\r\nA: b\r\n\r\n12-3", SMS_FAILED},	// a hyphen anywhere
		{provider(SMS_PROVIDER_JXT), "HTTP/1.1 500 Internal Server Error\r\n\r\n1", SMS_TIMEOUT},
		{provider(SMS_PROVIDER_JXT), "HTTP/1.1 302 Found\r\n\r\n 200 OK\r\n", SMS_TIMEOUT},
		{provider(SMS_PROVIDER_JXT), "HTTP/1.1 200 OK\r\n\r\n", SMS_FAILED},		// no content
		{provider(SMS_PROVIDER_JXT), "HTTP/1.1 200 OK\r\n", SMS_FAILED},
		{provider(SMS_PROVIDER_JXT), "garbage", SMS_TIMEOUT},
		{provider(SMS_PROVIDER_NEXMO), "HTTP/2 200 \r\n\r\n{\"status\":\"0\"}", SMS_SUCCESS},
		{provider(SMS_PROVIDER_NEXMO), "HTTP/1.1 200 OK\r\n\r\n{\"error-text\":\"x\"}", SMS_FAILED},
		{provider(SMS_PROVIDER_NEXMO), "HTTP/1.1 200 OK\r\n\r\n{\"status\":\"-1\"}", SMS_SUCCESS},
		{custom, "HTTP/1.1 200 OK\r\n\r\nqueued-1", SMS_SUCCESS},
		{custom, "HTTP/1.1 200 OK\r\n\r\nERR 7", SMS_FAILED},
		{provider(SMS_PROVIDER_CUSTOM), "HTTP/1.1 200 OK\r\n\r\nok", SMS_FAILED},	// no marker set
	};
	for (const auto &c : cases)
		EXPECT_EQ(check_sms_rsp(c.rsp, &c.sms), c.result) << c.rsp;
}

// The root is a member, so it exists before SetUp calls https_init. A fatal failure in SetUp keeps
// the test body from running.
class SmsUrl : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	void SetUp() override { ASSERT_NE(https_init(), 0); }
};

TEST_F(SmsUrl, BuiltInProvidersEncodeTheirCredentials)
{
	// Left raw, the "&" would end the id parameter early, so it must come out as %26 and the "="
	// as %3D. The $$PHONENUM$$ and $$MSG$$ marks stay in place for gen_sms_url to fill.
	sms_t jxt = provider(SMS_PROVIDER_JXT, "us&er", "p=w");
	EXPECT_EQ(take(get_api_url(&jxt)),
		  "http://api.jxtsms.com:8009/sys_port/gateway/index.asp?id=us%26er&pwd=p%3Dw&to=$$PHONENUM$$&content=$$MSG$$");
	// The setting replaces host and port together, while the scheme and path of the Nexmo URL
	// stay.
	prod_cfm_set_val("sms.host.nexmo", "127.0.0.1:8443");
	sms_t nexmo = provider(SMS_PROVIDER_NEXMO, "key", "se cret");
	EXPECT_EQ(take(get_api_url(&nexmo)),
		  "https://127.0.0.1:8443/sms/json?type=unicode&api_key=key&api_secret=se%20cret&to=$$PHONENUM$$&from=X&text=$$MSG$$");

	sms_t nameless = provider(SMS_PROVIDER_JXT, "", "pwd");
	EXPECT_EQ(get_api_url(&nameless), nullptr);
	sms_t no_pwd = provider(SMS_PROVIDER_NEXMO, "key", "");
	EXPECT_EQ(get_api_url(&no_pwd), nullptr);
	// Credentials that do not fit the template's 256 bytes: no URL rather than a cut one.
	sms_t long_pwd = provider(SMS_PROVIDER_JXT, "user", std::string(63, '&').c_str());
	// Each of the 63 ampersands encodes to three characters, 189 in all, which with the rest of
	// the JXT URL makes 287.
	EXPECT_EQ(get_api_url(&long_pwd), nullptr);
	sms_t empty = provider(SMS_PROVIDER_CUSTOM);
	EXPECT_EQ(get_api_url(&empty), nullptr);
}

TEST_F(SmsUrl, NumberAndMessageGoInEncoded)
{
	sms_t custom = provider(SMS_PROVIDER_CUSTOM);
	snprintf(custom.api_url, sizeof(custom.api_url), "%s", "http://gw/s?u=a%20b&to=$$PHONENUM$$&m=$$MSG$$&c=%s");
	snprintf(custom.content, sizeof(custom.content), "%s", "Code: $$CODE$$ & $$CODE$$");
	std::string msg = take(gen_sms_content("1234", &custom));
	EXPECT_EQ(msg, "Code%3A%201234%20%26%201234");
	// A raw "+" in a query is a space to the gateway.
	EXPECT_EQ(take(gen_sms_url("+8613800000000", msg.c_str(), &custom)),
		  "http://gw/s?u=a%20b&to=%2B8613800000000&m=Code%3A%201234%20%26%201234&c=%s");
	EXPECT_EQ(take(gen_sms_url("13800000000", msg.c_str(), &custom)),
		  "http://gw/s?u=a%20b&to=13800000000&m=Code%3A%201234%20%26%201234&c=%s");

	// GB2312 for the Chinese providers: "验证码" is three two-byte characters.
	sms_t jxt = provider(SMS_PROVIDER_JXT, "u", "p");
	snprintf(jxt.encode, sizeof(jxt.encode), "%s", "GBK");
	snprintf(jxt.content, sizeof(jxt.content), "%s", "验证码$$CODE$$");
	EXPECT_EQ(take(gen_sms_content("1234", &jxt)), "%D1%E9%D6%A4%C2%EB1234");
	snprintf(jxt.content, sizeof(jxt.content), "%s", "\xff$$CODE$$");	// not UTF-8
	EXPECT_EQ(gen_sms_content("1234", &jxt), nullptr);
}

// The gap between two codes for one number, to the second: a code stored at
// uptime U holds back the next one up to U + 29 and lets it go from U + 30.
TEST(SmsInterval, ThirtySecondsToTheSecond)
{
	testsupport::DeviceRoot root;
	// check_interval is given just the number, so the table it looks in has to be set in this
	// global first.
	g_smsuser_tb = get_smsuser_table();
	ASSERT_NE(g_smsuser_tb, nullptr);
	const char *phone = "13800000000";
	EXPECT_EQ(check_interval(phone), 1) << "no code yet";
	struct {
		long age;
		int allowed;
	} cases[] = {{0, 0}, {29, 0}, {30, 1}, {3600, 1}};
	for (const auto &c : cases) {
		// The age holds only when storing and checking fall in one second of uptime.
		int seen = -1;
		for (int tries = 0; tries < 20 && seen < 0; tries++) {
			long before = get_sys_uptime();
			db_val_t v[SMSUSER_COL_NUM];
			memset(v, 0, sizeof(v));
			v[SMSUSER_COL_PHONE].s = const_cast<char *>(phone);
			v[SMSUSER_COL_CODE].s = const_cast<char *>("1234");
			// Backdates the code by the age under test. On a host up for less than an hour the
			// 3600 case stores a negative start time, which must still count as long past.
			v[SMSUSER_COL_START_TIME].i = static_cast<int>(before - c.age);
			ASSERT_NE(g_smsuser_tb->add_or_replace(g_smsuser_tb, v), 0);
			int allowed = check_interval(phone);
			// If the second turned over in between, a code of age 29 may have been judged at age
			// 30, so that verdict is dropped and the round repeated.
			if (get_sys_uptime() == before)
				seen = allowed;
		}
		// After 20 spoiled rounds seen is still -1, which equals neither expected value, so the
		// test fails rather than passing unchecked.
		EXPECT_EQ(seen, c.allowed) << "age " << c.age;
	}
}

TEST(SmsCode, FourDigitsFromTheWholeAlphabet)
{
	std::set<char> seen;
	std::set<std::string> codes;
	for (int i = 0; i < 200; i++) {
		char code[SMS_CODE_LEN + 1] = "";
		ASSERT_EQ(sms_gen_rand_code(code), 1);
		ASSERT_EQ(strlen(code), 4u);
		for (char c : std::string(code)) {
			ASSERT_TRUE(c >= '0' && c <= '9') << code;
			seen.insert(c);
		}
		codes.insert(code);
	}
	EXPECT_EQ(seen.size(), 10u);
	// Codes drawn within one second differ, as a clock-seeded generator's would not.
	EXPECT_GT(codes.size(), 150u);
}

} // namespace
