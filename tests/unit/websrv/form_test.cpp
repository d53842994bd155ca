// What guests post is checked against the login record's limits before
// anything reaches the bus, and what is shown back is escaped.
#include <gtest/gtest.h>

#include <string>

#include "gateway/websrv/form.h"
#include "gateway/websrv/page.h"

namespace {

using websrv::Fields;

TEST(Fields, DecodeTheRedirectsQueryAndForms)
{
	Fields f;
	// Both "&" and "?" separate fields here, so "ID=7?data=..." splits after the 7. The "?" inside
	// data survives because it is written %3F and is decoded only after the split.
	ASSERT_TRUE(websrv::parse_fields("ID=7?data=http%3A%2F%2Fa.test%2F%3Fq%3D1&rd=3&ID=8", "&?", &f));
	EXPECT_EQ(websrv::field(f, "ID"), "7") << "the first of a name wins";
	EXPECT_EQ(websrv::field(f, "data"), "http://a.test/?q=1");
	EXPECT_EQ(websrv::field(f, "rd"), "3");
	EXPECT_EQ(websrv::field(f, "none"), "");

	// "+" decodes to a blank but %2B to a plus sign, and the empty piece between two "&" is passed
	// over.
	ASSERT_TRUE(websrv::parse_fields("user=a+b%2Bc&&password=&flag", "&", &f));
	EXPECT_EQ(websrv::field(f, "user"), "a b+c");
	// field() gives "" for a missing name too, so only count() can tell an empty field from an
	// absent one.
	EXPECT_EQ(f.count("password"), 1u);
	EXPECT_EQ(f.count("flag"), 1u);
	// A "%" without two hexadecimal digits fails the whole parse, in a name as well as in a value.
	for (const char *bad : {"user=%", "user=%4", "user=%zz", "%g1=x"})
		EXPECT_FALSE(websrv::parse_fields(bad, "&", &f)) << bad;
}

TEST(Fields, EscapeAndEncode)
{
	EXPECT_EQ(websrv::html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
	// The explicit length of 6 keeps the NUL in the string; without it the constructor would stop
	// before it and %00 would go untested.
	EXPECT_EQ(websrv::url_encode(std::string("a b/~\0", 6)), "a%20b%2F~%00");
}

// continue_url() returns an accepted URL unchanged and "" for a refused one. The scheme is matched
// without regard to case, and a line break or blank anywhere refuses the URL.
TEST(Fields, OnlyHttpUrlsWithAHostAreLinkedOn)
{
	struct {
		std::string url;
		bool linked;
	} cases[] = {
		{"http://internet.test:80/", true},
		{"HTTPS://a.test/x?y=1&z=2", true},
		{"http://", false},
		{"http:///path", false},
		{"http://@evil/", false},
		{"javascript:alert(1)", false},
		{"//internet.test/", false},
		{"ftp://a.test/", false},
		{"http://a.test/\r\nSet-Cookie: x", false},
		{"http://a.test/ b", false},
		{"http://a.test/" + std::string(websrv::kMaxUrl - 14, 'x'), true},
		{"http://a.test/" + std::string(websrv::kMaxUrl - 13, 'x'), false},
	};
	// The message is cut to 40 characters to keep the two longest rows readable when they fail.
	for (const auto &c : cases)
		EXPECT_EQ(websrv::continue_url(c.url), c.linked ? c.url : "") << c.url.substr(0, 40);
}

TEST(Fields, PortalIdIsAPositiveNumber)
{
	EXPECT_EQ(websrv::portal_id("12"), 12);
	// 0 stands for "not an id", so "0" itself has to be refused. 1234567890 would fit a 32-bit int
	// but is refused as well, so the accepted range ends below that of int.
	for (const char *bad : {"", "0", "-1", "1x", " 1", "1234567890"})
		EXPECT_EQ(websrv::portal_id(bad), 0) << bad;
}

struct LoginCase {
	Fields fields;
	std::string payload_or_error;	/* the payload, or the error when it starts with "!" */
};

TEST(LoginRecord, FieldsWithinTheRecordsLimitsOnly)
{
	const std::string u32(32, 'u'), p32(32, 'p');
	std::string zh32;
	for (int i = 0; i < 32; i++)
		zh32 += "访";
	LoginCase cases[] = {
		{{{"ID", "3"}, {"kind", "onekey"}, {"user", "ignored"}}, "onekey~onekey~02:aa:bb:cc:dd:ee~192.168.0.10~tag~3"},
		{{{"ID", "3"}, {"kind", "account"}, {"user", u32}, {"password", p32}},
		 u32 + "~" + p32 + "~02:aa:bb:cc:dd:ee~192.168.0.10~tag~3"},
		{{{"ID", "3"}, {"kind", "account"}, {"user", u32 + "u"}, {"password", "p"}},
		 "!The user name is longer than 32 characters."},
		// the limits count characters, as the daemon does: 32 Chinese ones are 96 bytes
		{{{"ID", "3"}, {"kind", "account"}, {"user", zh32}, {"password", "密码"}},
		 zh32 + "~密码~02:aa:bb:cc:dd:ee~192.168.0.10~tag~3"},
		{{{"ID", "3"}, {"kind", "account"}, {"user", zh32 + "访"}, {"password", "p"}},
		 "!The user name is longer than 32 characters."},
		{{{"ID", "3"}, {"kind", "account"}, {"user", "u"}, {"password", p32 + "p"}},
		 "!The password is longer than 32 characters."},
		{{{"ID", "3"}, {"kind", "account"}, {"user", "u~p~x~y"}, {"password", "p"}},
		 "!The user name may not hold \"~\" or control characters."},
		{{{"ID", "3"}, {"kind", "account"}, {"user", "u"}, {"password", "p\x7f"}},
		 "!The password may not hold \"~\" or control characters."},
		{{{"ID", "3"}, {"kind", "account"}, {"user", "u"}}, "!The password is missing."},
		{{{"ID", "3"}, {"kind", "sms"}, {"phone", "1234567890123456"}, {"code", "1234"}},
		 "1234567890123456~1234~02:aa:bb:cc:dd:ee~192.168.0.10~tag~3"},
		{{{"ID", "3"}, {"kind", "sms"}, {"phone", "+8613800000000"}, {"code", "1234"}},
		 "!The phone number may hold only digits."},
		{{{"ID", "3"}, {"kind", "sms"}, {"phone", "12345678901234567"}, {"code", "1"}},
		 "!The phone number is longer than 16 characters."},
		{{{"ID", "3"}, {"kind", "email"}, {"email", "a.b+c@mail.example"}, {"code", "123456"}},
		 "a.b+c@mail.example~123456~02:aa:bb:cc:dd:ee~192.168.0.10~tag~3"},
		{{{"ID", "3"}, {"kind", "email"}, {"email", "a&b@x"}, {"code", "1"}},
		 "!The e-mail address is not an address (name@domain)."},
		{{{"ID", "3"}, {"kind", "email"}, {"email", "@x"}, {"code", "1"}},
		 "!The e-mail address is not an address (name@domain)."},
		{{{"ID", "3"}, {"kind", "email"}, {"email", "a@"}, {"code", "1"}},
		 "!The e-mail address is not an address (name@domain)."},
		{{{"ID", "x"}, {"kind", "onekey"}}, "!The portal id is not a number."},
		{{{"ID", "3"}}, "!The kind of login is not one of onekey, account, sms and email."},
	};
	for (const auto &c : cases) {
		websrv::Built b = websrv::build_login(c.fields, "02:aa:bb:cc:dd:ee", "192.168.0.10", "tag");
		if (c.payload_or_error[0] == '!') {
			EXPECT_EQ(b.error, c.payload_or_error.substr(1));
			EXPECT_EQ(b.payload, "");
		} else {
			EXPECT_EQ(b.error, "");
			EXPECT_EQ(b.topic, "portal.request.auth");
			EXPECT_EQ(b.payload, c.payload_or_error);
		}
	}
	// The guest's addresses are bounded too: an IPv6 peer has no place in the record.
	Fields onekey{{"ID", "1"}, {"kind", "onekey"}};
	EXPECT_NE(websrv::build_login(onekey, "02:aa:bb:cc:dd:ee", "2001:db8::1234:5678", "t").error, "");
	EXPECT_NE(websrv::build_login(onekey, "", "192.168.0.10", "t").error, "");
}

// Here the tag comes first, then the recipient and the portal id. The SMS job ends with one more
// "~", an empty last field, and the e-mail job does not. onekey has no code to send, so it gets an
// error.
TEST(CodeJob, SmsAndEmailJobsAsTheDaemonReadsThem)
{
	websrv::Built sms = websrv::build_code_job({{"ID", "4"}, {"kind", "sms"}, {"phone", "13800000000"}}, "tg");
	EXPECT_EQ(sms.topic, "auth.send.sms");
	EXPECT_EQ(sms.payload, "tg~13800000000~4~");
	websrv::Built mail = websrv::build_code_job({{"ID", "5"}, {"kind", "email"}, {"email", "g@x.test"}}, "tg");
	EXPECT_EQ(mail.topic, "auth.send.email");
	EXPECT_EQ(mail.payload, "tg~g@x.test~5");
	EXPECT_NE(websrv::build_code_job({{"ID", "5"}, {"kind", "onekey"}}, "tg").error, "");
	EXPECT_NE(websrv::build_code_job({{"ID", "5"}, {"kind", "sms"}, {"phone", "1~2"}}, "tg").error, "");
	// 100 characters is the first length over the limit of 99.
	EXPECT_EQ(websrv::build_code_job({{"ID", "5"}, {"kind", "sms"}, {"phone", "1"}}, std::string(100, 't')).error,
		  "The request tag is longer than 99 characters.");
}

TEST(ResultPage, LinksOnOnlyAfterASuccess)
{
	std::string ok = websrv::result_page(websrv::Lang::en, {true, "in <now>"}, "http://a.test/?x=1&y=\"2\"", 3, "http://a.test/");
	EXPECT_NE(ok.find("<p id=\"result\" class=\"ok\">in &lt;now&gt;</p>"), std::string::npos) << ok;
	EXPECT_NE(ok.find("<a id=\"continue\" href=\"http://a.test/?x=1&amp;y=&quot;2&quot;\">"), std::string::npos) << ok;
	std::string failed = websrv::result_page(websrv::Lang::en, {false, "no"}, "http://a.test/", 3, "http://a.test/");
	EXPECT_EQ(failed.find("id=\"continue\""), std::string::npos) << failed;
	EXPECT_NE(failed.find("href=\"/authManage/webpage_showpic.html?ID=3&amp;data=http%3A%2F%2Fa.test%2F\""),
		  std::string::npos) << failed;
}

} // namespace
