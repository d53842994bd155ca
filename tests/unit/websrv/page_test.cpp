// The guest's language from its browser's header, and what the pages hold
// for a phone: codes offered by the keyboard, links without default ports.
#include <gtest/gtest.h>

#include <string>

#include "gateway/websrv/lang.h"
#include "gateway/websrv/page.h"

namespace {

using websrv::Lang;

TEST(Language, TheHighestQualitySpokenWins)
{
	struct {
		const char *header;
		Lang lang;
	} cases[] = {
		{nullptr, Lang::en},
		{"", Lang::en},
		{"zh-CN,zh;q=0.9,en;q=0.8", Lang::zh},
		{"en-US,en;q=0.9,zh-CN;q=0.8", Lang::en},
		{"fr-FR,fr;q=0.9,zh-TW;q=0.4", Lang::zh},
		{"en;q=0.3, ZH ; Q=0.7", Lang::zh},
		{"zh;q=0.5,en;q=0.5", Lang::zh},	/* the earlier of equals */
		{"zh;q=0,en;q=0.1", Lang::en},		/* q=0: not wanted */
		{"zh;q=0", Lang::en},
		{"zh;q=2,en", Lang::en},		/* no quality value: the item is dropped */
		{"zh;q=0.1234,en;q=0.1", Lang::en},
		{"zh;q=abc", Lang::en},
		{"*;q=0.5,zh;q=0.4", Lang::en},
		{"fr, de", Lang::en},
		{"zhx,zh-Hant-TW;q=0.2", Lang::zh},
		{",,;;q=,zh", Lang::zh},
	};
	for (const auto &c : cases)
		EXPECT_EQ(websrv::pick_lang(c.header), c.lang) << (c.header ? c.header : "(none)");
	EXPECT_STREQ(websrv::lang_tag(Lang::zh), "zh-CN");
	EXPECT_STREQ(websrv::lang_tag(Lang::en), "en");
}

TEST(Language, TextsAreFilledInAndFallBackToEnglish)
{
	EXPECT_EQ(websrv::say(Lang::zh, "A code was sent to {}.", {"138"}), "验证码已发送至 138。");
	EXPECT_EQ(websrv::say(Lang::en, "A code was sent to {}.", {"138"}), "A code was sent to 138.");
	EXPECT_EQ(websrv::say(Lang::zh, "no such text {}", {"x"}), "no such text x");
	EXPECT_EQ(websrv::say(Lang::en, "{} h {} min", {"2"}), "2 h {} min") << "a missing argument leaves its mark";
	EXPECT_EQ(websrv::say(Lang::en, "{} min", {"{}", "9"}), "{} min") << "an argument is not filled in again";
}

TEST(Pages, FitAPhoneAndOfferCodesFromTheKeyboard)
{
	websrv::Portal p;
	p.id = 3;
	p.type = 3;	/* SMS */
	for (Lang l : {Lang::en, Lang::zh}) {
		std::string html = websrv::login_page(l, p, "");
		EXPECT_NE(html.find(std::string("<html lang=\"") + websrv::lang_tag(l) + "\">"), std::string::npos);
		EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
			  std::string::npos);
		EXPECT_NE(html.find("name=\"code\" type=\"text\" inputmode=\"numeric\" autocomplete=\"one-time-code\""),
			  std::string::npos)
			<< html;
		EXPECT_NE(html.find("button{display:block;width:100%"), std::string::npos);
	}
	EXPECT_NE(websrv::login_page(Lang::zh, p, "").find("<h2>手机号码</h2>"), std::string::npos);
}

TEST(Pages, TablesTextIsEscaped)
{
	websrv::Portal p;
	p.id = 1;
	p.name = "<i>name</i>";
	p.welcome = "Tom & \"Jerry\" <b>";
	std::string status = websrv::status_page(Lang::en, p, websrv::Status{true, 90});
	EXPECT_NE(status.find("<h1>&lt;i&gt;name&lt;/i&gt;</h1>"), std::string::npos) << status;
	EXPECT_NE(status.find(">Tom &amp; &quot;Jerry&quot; &lt;b&gt;</p>"), std::string::npos) << status;
	EXPECT_EQ(status.find("<b>"), std::string::npos);
	p.title = "<T>";
	EXPECT_NE(websrv::login_page(Lang::en, p, "").find("<title>&lt;T&gt;</title>"), std::string::npos);
}

TEST(Pages, TimeLeftInWords)
{
	struct {
		long long seconds;
		const char *en, *zh;
	} cases[] = {
		{-1, "no time limit", "不限时"},
		{0, "less than a minute", "不到一分钟"},
		{59, "less than a minute", "不到一分钟"},
		{60, "1 min", "1 分钟"},
		{3599, "59 min", "59 分钟"},
		{3600, "1 h 0 min", "1 小时 0 分钟"},
		{86399, "23 h 59 min", "23 小时 59 分钟"},
		{90000, "1 d 1 h", "1 天 1 小时"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(websrv::time_left_words(Lang::en, c.seconds), c.en) << c.seconds;
		EXPECT_EQ(websrv::time_left_words(Lang::zh, c.seconds), c.zh) << c.seconds;
	}
}

TEST(Pages, ContinueLinksDropTheDefaultPort)
{
	struct {
		const char *url, *shown;
	} cases[] = {
		{"http://internet.test:80/news?a=1", "http://internet.test/news?a=1"},
		{"http://internet.test:80", "http://internet.test"},
		{"HTTP://a.test:80?x", "HTTP://a.test?x"},
		{"https://a.test:443/", "https://a.test/"},
		{"http://a.test:8080/", "http://a.test:8080/"},
		{"http://a.test:443/", "http://a.test:443/"},
		{"https://a.test:80/", "https://a.test:80/"},
		{"http://:80/", "http://:80/"},
		{"http://a.test/x:80", "http://a.test/x:80"},
		{"http://[::1]:80/", "http://[::1]/"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(websrv::without_default_port(c.url), c.shown) << c.url;
	std::string page = websrv::result_page(Lang::en, {true, "ok"}, "http://internet.test:80/", 1, "");
	EXPECT_NE(page.find("href=\"http://internet.test/\""), std::string::npos) << page;
}

} // namespace
