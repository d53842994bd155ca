// The portal page server as guests meet it: the login page, the four kinds
// of login and the code requests driven from a guest on the device's
// bridge, with lychgate, the portal module and the code peers as processes.
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

#include "../portal/portal_rows.h"
#include "guest_web.h"
#include "lan.h"
#include "login_fixture.h"
#include "lychgate/core/rows.h"
#include "tables/online.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::Guest;

const char kPortalAddress[] = "192.168.244.244";
const char kAsked[] = "http://internet.test:80/news?a=1&b=2";
const char kSsid[] = "Guest WiFi";

class Pages : public EmailLoginTest {
protected:
	std::unique_ptr<Guest> guest;

	void SetUp() override
	{
		EmailLoginTest::SetUp();
		set("lan.portal_ip", kPortalAddress);
		testsupport::ensure_bridge();
		guest = std::make_unique<Guest>("guest", "192.168.0.10/24");
		// The mesh manager knows the guest as a station of this SSID.
		ASSERT_GT(portaltest::add_station(guest->mac(), guest->ip(), 1, kSsid), 0);
		start_daemon();
	}
	void TearDown() override
	{
		if (HasFailure())
			std::cerr << "--- websrv\n" << web.process().output();
		EmailLoginTest::TearDown();
	}

	int add_typed_portal(int type, const std::string &name = "guests", const std::string &page = "")
	{
		db_table_t *tb = get_portal_auth_table();
		db_val_t v[PORTAL_COL_NUM] = {};
		v[PORTAL_COL_NAME] = str_val(name.c_str());
		v[PORTAL_COL_AUTH_TYPE] = int_val(type);
		v[PORTAL_COL_PAGE_NAME] = str_val(page.c_str());
		v[PORTAL_COL_EXPIRE_TIME] = int_val(1);
		return tb->add(tb, v);
	}
	/* A "portal-board" page as the web server writes it. */
	static int add_board(const std::string &name, const std::string &title, const std::string &content)
	{
		db_table_t *tb = get_portal_board_table();
		db_val_t v[PORTAL_COL_BOARD_NUM] = {};
		v[PORTAL_COL_BORD_NAME] = str_val(name.c_str());
		v[PORTAL_COL_AUTH_TITLE] = str_val(title.c_str());
		v[PORTAL_COL_BOARD_CONTENT] = str_val(content.c_str());
		v[PORTAL_COL_REDIRECT_TYPE] = int_val(1);
		return tb->add(tb, v);
	}
	Page logout(const Guest &who) { return guest_post(who, "/portal/logout", {}); }
	/* Portal `id` guards the guest's SSID; `id`. */
	static int guarding(int id)
	{
		EXPECT_GT(portaltest::add_interface(kSsid, 1, id), 0);
		return id;
	}
	Page login(const testsupport::Pairs &fields) { return guest_post(*guest, "/portal/login", fields); }
	Page code(const testsupport::Pairs &fields) { return guest_post(*guest, "/portal/code", fields); }
	std::string guest_mac_upper() const
	{
		std::string m = guest->mac();
		for (char &c : m)
			c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
		return m;
	}
	/* The guest's online row: its user name, or "<none>". */
	std::string online_user()
	{
		std::unique_ptr<db_row_t, void (*)(void *)> row(online_by_mac(guest_mac_upper()), free);
		if (!row)
			return "<none>";
		EXPECT_STREQ(row->values[AUTH_OL_COL_IP].s, guest->ip().c_str());
		return row->values[AUTH_OL_COL_USERNAME].s ? row->values[AUTH_OL_COL_USERNAME].s : "";
	}
};

// `tail` is appended as it is, so the caller chooses the separator: "&data=..." for an ordinary
// query, "?data=..." for the redirect's form.
std::string page_path(int id, const std::string &tail = "")
{
	return "/authManage/webpage_showpic.html?ID=" + std::to_string(id) + tail;
}

// Each portal type must show its own forms and none of the others, while type 0 shows all four.
// The portal's name mixes UTF-8 with markup: the accented letter must pass unchanged and the
// markup must come out as entities.
TEST_F(Pages, LoginPageShowsTheFormsOfItsPortalsKind)
{
	struct {
		int type;
		std::vector<std::string> forms;
	} cases[] = {
		{WEB_AUTH_TYPE_PASSWORD, {"account"}},
		{WEB_AUTH_TYPE_NO_PASSWORD, {"onekey"}},
		{WEB_AUTH_TYPE_SMS, {"sms"}},
		{WEB_AUTH_TYPE_EMAIL, {"email"}},
		{0, {"onekey", "account", "sms", "email"}},
	};
	const std::vector<std::string> kinds{"onekey", "account", "sms", "email"};
	for (const auto &c : cases) {
		int id = add_typed_portal(c.type, "Caf\xc3\xa9 <b>&\"guests\"");
		// The redirect's own form of the query: a second '?' before "data".
		Page p = guest_get(*guest, page_path(id, "?data=http%3A%2F%2Finternet.test%3A80%2F&rd=3"));
		ASSERT_EQ(p.status, 200) << p.body;
		EXPECT_TRUE(p.has("<h1>Caf\xc3\xa9 &lt;b&gt;&amp;&quot;guests&quot;</h1>")) << p.body;
		for (const auto &k : kinds) {
			bool shown = std::find(c.forms.begin(), c.forms.end(), k) != c.forms.end();
			// Comparing with `shown` checks both directions, so a form that does not belong to the
			// type fails the test as surely as a missing one.
			EXPECT_EQ(p.has("<form id=\"" + k + "-form\" method=\"post\" action=\"/portal/login\">"), shown)
				<< c.type << " " << k;
			EXPECT_EQ(p.has("id=\"" + k + "-submit\""), shown) << c.type << " " << k;
		}
		EXPECT_TRUE(p.has("name=\"ID\" value=\"" + std::to_string(id) + "\"")) << p.body;
		EXPECT_TRUE(p.has("name=\"data\" value=\"http://internet.test:80/\"")) << p.body;
	}
	Page sms = guest_get(*guest, page_path(add_typed_portal(WEB_AUTH_TYPE_SMS)));
	for (const char *part : {"name=\"phone\"", "id=\"sms-code\"", "formaction=\"/portal/code\"", "name=\"code\""})
		EXPECT_TRUE(sms.has(part)) << part;

	// At the portal address too (the daemon's alias); no such portal, no portal id, other methods.
	ASSERT_TRUE(eventually([] { return testsupport::ipv4_addresses("br0").find(kPortalAddress) != std::string::npos; }));
	// ID 1 is the first portal the loop above added.
	EXPECT_EQ(guest_get(*guest, page_path(1), kPortalAddress).status, 200);
	// A well-formed ID without a row gives 404, while one that is no number, or is left out, gives
	// 400.
	EXPECT_EQ(guest_get(*guest, page_path(999)).status, 404);
	EXPECT_EQ(guest_get(*guest, "/authManage/webpage_showpic.html?ID=x").status, 400);
	EXPECT_EQ(guest_get(*guest, "/authManage/webpage_showpic.html").status, 400);
	EXPECT_EQ(guest_curl(*guest, "-X POST -d ID=1 http://192.168.0.1" + page_path(1)).status, 405);
}

TEST_F(Pages, OneClickLoginPublishesTheGuestsAddressesAndLinksOn)
{
	int id = guarding(add_typed_portal(WEB_AUTH_TYPE_NO_PASSWORD));
	Page p = login({{"ID", std::to_string(id)}, {"kind", "onekey"}, {"data", kAsked}});
	ASSERT_EQ(p.status, 200) << p.body;
	EXPECT_EQ(p.result_class(), "ok") << p.body;
	EXPECT_EQ(p.result_text(), "You are logged in.");
	EXPECT_EQ(p.continue_href(), "http://internet.test/news?a=1&amp;b=2") << "without the default port";
	EXPECT_EQ(online_user(), "");
	EXPECT_THAT(kernel_users(), ::testing::ElementsAre(guest->ip()));

	auto sent = published("portal.request.auth");
	ASSERT_EQ(sent.size(), 1u);
	std::smatch m;
	ASSERT_TRUE(std::regex_match(sent[0], m, std::regex("onekey~onekey~([^~]+)~([^~]+)~(w[0-9a-z]{20})~([0-9]+)")))
		<< sent[0];
	EXPECT_EQ(m[1].str(), guest->mac());
	EXPECT_EQ(m[2].str(), guest->ip());
	EXPECT_EQ(m[4].str(), std::to_string(id));

	// Logged in already: the daemon's answer shows the session, and no link.
	Page again = login({{"ID", std::to_string(id)}, {"kind", "onekey"}, {"data", kAsked}});
	EXPECT_EQ(again.result_class(), "") << again.body;
	EXPECT_TRUE(again.has("id=\"logout-form\"")) << again.body;
	EXPECT_EQ(again.continue_href(), "");
	EXPECT_EQ(published("portal.request.auth").size(), 2u);
}

TEST_F(Pages, AGuestOnlineSeesItsTimeLeftAndLogsOut)
{
	int id = guarding(add_typed_portal(WEB_AUTH_TYPE_NO_PASSWORD));	/* 1 hour */
	Page in = login({{"ID", std::to_string(id)}, {"kind", "onekey"}, {"data", kAsked}});
	ASSERT_EQ(in.result_class(), "ok") << in.body;
	EXPECT_EQ(in.href_of("status"), "/portal/status");

	// The status page, and the login page of a guest online, show the session's time left.
	for (const std::string &path : {std::string("/portal/status"), page_path(id), std::string("/")}) {
		Page s = guest_get(*guest, path);
		EXPECT_EQ(s.status, 200) << path;
		EXPECT_EQ(s.text_of("state"), "This device is online.") << path << s.body;
		EXPECT_THAT(s.text_of("time-left"), ::testing::MatchesRegex("59 min|1 h 0 min")) << path;
		EXPECT_TRUE(s.has("<form id=\"logout-form\" method=\"post\" action=\"/portal/logout\">")) << path;
		EXPECT_FALSE(s.has("onekey-form")) << path;
	}

	Page out = logout(*guest);
	EXPECT_EQ(out.status, 200);
	EXPECT_EQ(out.result_class(), "ok") << out.body;
	EXPECT_EQ(out.result_text(), "You are logged out.");
	EXPECT_EQ(out.href_of("login"), page_path(id));
	EXPECT_FALSE(out.has("logout-form"));
	// As a kick: the session's row and its address in the module are gone.
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), ::testing::IsEmpty());
	EXPECT_THAT(published("auth.user.offline"),
		    ::testing::ElementsAre("portal~XXX~" + guest_mac_upper() + "~" + guest->ip()));

	// Logged out: the login page again, and a second log-out publishes nothing.
	EXPECT_TRUE(guest_get(*guest, page_path(id)).has("id=\"onekey-form\""));
	Page again = logout(*guest);
	EXPECT_EQ(again.text_of("state"), "This device is not logged in.") << again.body;
	EXPECT_EQ(published("auth.user.offline").size(), 1u);
	EXPECT_EQ(guest_curl(*guest, "http://192.168.0.1/portal/logout").status, 405);
}

TEST_F(Pages, AGuestLogsOutOnlyItself)
{
	int id = guarding(add_typed_portal(WEB_AUTH_TYPE_NO_PASSWORD));
	ASSERT_EQ(login({{"ID", std::to_string(id)}, {"kind", "onekey"}}).result_class(), "ok");
	Guest other("sta2", "192.168.0.11/24");
	ASSERT_GT(portaltest::add_station(other.mac(), other.ip(), 1, kSsid), 0);

	// A page of another site, through the guest's own browser.
	for (const char *origin : {"http://evil.test", "null", "http://192.168.0.1.evil.test"}) {
		Page forged = guest_curl(*guest, std::string("-d '' -H 'Origin: ") + origin +
							 "' http://192.168.0.1/portal/logout");
		EXPECT_EQ(forged.status, 403) << origin;
		EXPECT_EQ(forged.result_text(), "The log-out came from another site.") << origin;
	}
	// Another device: no session of its own to see or end.
	Page s = guest_get(other, "/portal/status");
	EXPECT_EQ(s.text_of("state"), "This device is not logged in.") << s.body;
	EXPECT_EQ(logout(other).text_of("state"), "This device is not logged in.");

	// The guest's address, now behind another MAC than its session's: not that device's session.
	db_table_t *tb = get_auth_ol_table();
	ASSERT_TRUE(tb->update(tb, "`mac` = '02:00:00:00:99:99'", nullptr));
	EXPECT_EQ(guest_get(*guest, "/portal/status").text_of("state"), "This device is not logged in.");
	EXPECT_EQ(logout(*guest).text_of("state"), "This device is not logged in.");

	EXPECT_THAT(published("auth.user.offline"), ::testing::IsEmpty());
	EXPECT_EQ(online_count(), 1);
}

TEST_F(Pages, PagesSpeakTheGuestsLanguage)
{
	int id = guarding(add_typed_portal(WEB_AUTH_TYPE_PASSWORD));
	struct {
		const char *accept, *lang, *heading;
	} cases[] = {
		{"", "en", "Guest account"},
		{"zh-CN,zh;q=0.9,en;q=0.8", "zh-CN", "访客账号"},
		{"en-US,en;q=0.9,zh;q=0.8", "en", "Guest account"},
		{"fr-FR, zh-TW;q=0.5", "zh-CN", "访客账号"},
		{"en;q=0.2, zh;q=0.7", "zh-CN", "访客账号"},
		{"zh;q=0, fr", "en", "Guest account"},
	};
	for (const auto &c : cases) {
		std::string header = std::string("-H ") + testsupport::shell_quote(std::string("Accept-Language: ") + c.accept);
		Page p = guest_curl(*guest, header + " " + testsupport::shell_quote("http://192.168.0.1" + page_path(id)));
		EXPECT_TRUE(p.has(std::string("<html lang=\"") + c.lang + "\">")) << c.accept;
		EXPECT_TRUE(p.has(std::string("<h2>") + c.heading + "</h2>")) << c.accept << p.body;
	}
	// The daemon's answer too.
	Page failed = guest_curl(*guest, "-H 'Accept-Language: zh-CN' -d ID=" + std::to_string(id) +
						 " -d kind=account -d user=bob -d password=pw http://192.168.0.1/portal/login");
	EXPECT_EQ(failed.result_class(), "failed") << failed.body;
	EXPECT_EQ(failed.result_text(), "bob 的用户名或密码错误。");
}

TEST_F(Pages, TheLoginPageShowsItsBoardsTitleAndWelcome)
{
	ASSERT_GT(add_board("lobby", "Hotel <Lobby> & \"Bar\"", "Welcome!<script>x()</script> Free for guests."), 0);
	int with_board = add_typed_portal(WEB_AUTH_TYPE_NO_PASSWORD, "lobby portal", "lobby");
	int without = add_typed_portal(WEB_AUTH_TYPE_NO_PASSWORD, "plain portal", "no such page");

	Page p = guest_get(*guest, page_path(with_board));
	EXPECT_TRUE(p.has("<title>Hotel &lt;Lobby&gt; &amp; &quot;Bar&quot;</title>")) << p.body;
	EXPECT_TRUE(p.has("<h1>Hotel &lt;Lobby&gt; &amp; &quot;Bar&quot;</h1>")) << p.body;
	EXPECT_EQ(p.text_of("welcome"), "Welcome!&lt;script&gt;x()&lt;/script&gt; Free for guests.");
	EXPECT_FALSE(p.has("<script>"));

	Page q = guest_get(*guest, page_path(without));
	EXPECT_TRUE(q.has("<h1>plain portal</h1>")) << q.body;
	EXPECT_FALSE(q.has("id=\"welcome\""));
}

/* The 443 page's link for browsers without script goes to "/" of the portal: on to the guest's login page. */
TEST_F(Pages, ThePortalsOwnAddressLeadsToTheGuestsLoginPage)
{
	int id = guarding(add_typed_portal(WEB_AUTH_TYPE_NO_PASSWORD));
	ASSERT_TRUE(eventually([] { return testsupport::ipv4_addresses("br0").find(kPortalAddress) != std::string::npos; }));
	std::string out;
	guest->run(std::string("curl -s -m 20 -o /dev/null -w '%{redirect_url}' http://") + kPortalAddress + "/", &out);
	EXPECT_EQ(out, std::string("http://") + kPortalAddress + ":4433/");
	// The link of the page as the device's layout writes it, its host name resolved as the device's DNS does.
	std::ifstream layout(testsupport::source_dir() + "/scripts/device-layout");
	std::string script((std::istreambuf_iterator<char>(layout)), std::istreambuf_iterator<char>());
	std::smatch link;
	ASSERT_TRUE(std::regex_search(script, link, std::regex("portal_https2http.html\"[^]*?<a href=\"(http://([^/\"]+)[^\"]*)\"")));
	Page p = guest_curl(*guest, "-L --resolve " + link[2].str() + ":80:" + kPortalAddress + " " +
					    testsupport::shell_quote(link[1].str()));
	EXPECT_EQ(p.status, 200) << link[1] << p.body;
	EXPECT_TRUE(p.has("id=\"onekey-form\"")) << p.body;
	EXPECT_TRUE(p.has("name=\"ID\" value=\"" + std::to_string(id) + "\"")) << p.body;
}

TEST_F(Pages, AccountLoginTakesTheRightPasswordOnly)
{
	int id = guarding(add_typed_portal(WEB_AUTH_TYPE_PASSWORD));
	add_account("alice");	/* password "secret" */
	ASSERT_TRUE(eventually([&] {
		testsupport::bus_publish_text("auth.update.account", "");
		return true;
	}));
	settle();
	Page bad = login({{"ID", std::to_string(id)}, {"kind", "account"}, {"user", "alice"},
			  {"password", "Secret"}, {"data", kAsked}});
	EXPECT_EQ(bad.result_class(), "failed") << bad.body;
	EXPECT_EQ(bad.result_text(), "Wrong user name or password for alice.");
	EXPECT_EQ(bad.continue_href(), "");
	EXPECT_TRUE(bad.has("id=\"back\"")) << bad.body;
	EXPECT_EQ(online_user(), "<none>");

	Page good = login({{"ID", std::to_string(id)}, {"kind", "account"}, {"user", "alice"},
			   {"password", "secret"}, {"data", "javascript:alert(1)"}});
	EXPECT_EQ(good.result_class(), "ok") << good.body;
	EXPECT_EQ(good.result_text(), "Welcome, alice. You are logged in.");
	EXPECT_EQ(good.continue_href(), "") << "only http and https are linked";
	EXPECT_EQ(online_user(), "alice");
}

TEST_F(Pages, SmsCodeRequestReachesTheGatewayAndTheCodeLogsIn)
{
	int id = guarding(add_portal(1, SMS_PROVIDER_JXT));
	const std::string phone = "13800000000";
	Page sent = code({{"ID", std::to_string(id)}, {"kind", "sms"}, {"phone", phone}, {"data", kAsked}});
	ASSERT_EQ(sent.status, 200) << sent.body;
	EXPECT_EQ(sent.result_class(), "ok") << sent.body;
	EXPECT_EQ(sent.result_text(), "A code was sent to " + phone + ".");
	EXPECT_TRUE(std::regex_search(sent.body, std::regex("name=\"phone\" type=\"tel\"[^>]* value=\"" + phone + "\"")))
		<< "the number is kept";
	EXPECT_TRUE(sent.has("id=\"sms-form\""));
	std::string c = last_code();
	ASSERT_EQ(c.size(), 4u);

	Page wrong = login({{"ID", std::to_string(id)}, {"kind", "sms"}, {"phone", phone}, {"code", "x"}});
	EXPECT_EQ(wrong.result_text(), "The code is wrong or has expired.");
	Page ok = login({{"ID", std::to_string(id)}, {"kind", "sms"}, {"phone", phone}, {"code", c},
			 {"data", kAsked}});
	EXPECT_EQ(ok.result_class(), "ok") << ok.body;
	EXPECT_NE(ok.continue_href(), "");
	EXPECT_EQ(online_user(), phone);
}

TEST_F(Pages, EmailCodeRequestReachesTheMailServerAndTheCodeLogsIn)
{
	int id = guarding(add_email_portal(1, 1, testsupport::SmtpServer::kTlsPort, 1));
	const std::string to = "guest.one@example.com";
	Page sent = code({{"ID", std::to_string(id)}, {"kind", "email"}, {"email", to}});
	ASSERT_EQ(sent.status, 200) << sent.body;
	EXPECT_EQ(sent.result_class(), "ok") << sent.body;
	EXPECT_TRUE(std::regex_search(sent.body, std::regex("name=\"email\" type=\"email\"[^>]* value=\"" + to + "\"")))
		<< sent.body;
	auto mails = smtp.mails();
	ASSERT_EQ(mails.size(), 1u);
	std::string c = code_in(mails[0]);
	ASSERT_EQ(c.size(), 6u);

	Page ok = login({{"ID", std::to_string(id)}, {"kind", "email"}, {"email", to}, {"code", c}});
	EXPECT_EQ(ok.result_class(), "ok") << ok.body;
	EXPECT_EQ(online_user(), to);

	// A mail server that refuses the message: the failure, not a success.
	smtp.script(R"({"data_reply": "451 try later"})");
	Page failed = code({{"ID", std::to_string(id)}, {"kind", "email"}, {"email", "other@example.com"}});
	EXPECT_EQ(failed.result_class(), "failed") << failed.body;
	EXPECT_EQ(failed.result_text(), "The code could not be sent to other@example.com.");
}

/*
 * The portal id in the form picks the login kind and the hours, so only the
 * portal that guards the guest's station takes its login: here a wired
 * guest on the bridge port of VLAN 10, which an SMS portal guards, beside a
 * one-click portal of 48 hours that guards nothing.
 */
TEST_F(Pages, OnlyThePortalGuardingTheGuestsStationTakesItsLogin)
{
	int sms = add_portal(1, SMS_PROVIDER_JXT);
	int onekey = add_typed_portal(WEB_AUTH_TYPE_NO_PASSWORD);
	ASSERT_GT(portaltest::add_vlan(10, "guests", ""), 0);
	ASSERT_GT(portaltest::add_interface("guests", 0, sms), 0);
	Guest wired("vlan10", "192.168.0.20/24");
	ASSERT_GT(portaltest::add_station(wired.mac(), wired.ip(), 0), 0);
	Guest stranger("sta9", "192.168.0.30/24");	/* no station row: the mesh does not know it */

	struct {
		const Guest *who;
		int id;
		const char *kind, *result;
	} cases[] = {
		{&wired, onekey, "onekey", "The login was refused."},
		{&wired, sms, "onekey", "The code is wrong or has expired."},	/* its own portal's kind */
		{&stranger, onekey, "onekey", "The login was refused."},
		{guest.get(), onekey, "onekey", "The login was refused."},	/* an SSID no portal guards */
	};
	for (const auto &c : cases) {
		Page p = guest_post(*c.who, "/portal/login", {{"ID", std::to_string(c.id)}, {"kind", c.kind}});
		EXPECT_EQ(p.result_class(), "failed") << c.who->ip() << " " << c.id << p.body;
		EXPECT_EQ(p.result_text(), c.result) << c.who->ip() << " " << c.id;
	}
	EXPECT_EQ(online_count(), 0);
	EXPECT_THAT(kernel_users(), ::testing::IsEmpty());
	EXPECT_THAT(published("auth.request.auth"),
		    ::testing::ElementsAre(::testing::StartsWith("sms~onekey~onekey~" + wired.mac() + "~")));
	std::string log = daemon->output();
	EXPECT_NE(log.find("login of " + wired.ip() + " through portal " + std::to_string(onekey) +
			   " refused: its station is guarded by portal " + std::to_string(sms) + "\n"),
		  std::string::npos)
		<< log;
	EXPECT_NE(log.find("login of " + stranger.ip() + " through portal " + std::to_string(onekey) +
			   " refused: no portal guards its station\n"),
		  std::string::npos)
		<< log;
}

TEST_F(Pages, WhatAGuestTypedIsShownAsText)
{
	int id = guarding(add_typed_portal(WEB_AUTH_TYPE_PASSWORD));
	struct {
		const char *typed, *shown;
	} cases[] = {
		{"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
		{"a\"b'c", "a&quot;b&#39;c"},
		{"x&y", "x&amp;y"},
	};
	for (const auto &c : cases) {
		Page p = login({{"ID", std::to_string(id)}, {"kind", "account"}, {"user", c.typed}, {"password", "pw"}});
		EXPECT_EQ(p.result_class(), "failed") << p.body;
		EXPECT_EQ(p.result_text(), std::string("Wrong user name or password for ") + c.shown + ".") << p.body;
		EXPECT_FALSE(p.has(c.typed)) << p.body;
	}
	// The asked URL is carried in attributes, escaped.
	Page page = guest_get(*guest, page_path(id, "&data=http%3A%2F%2Fx.test%2F%22%3E%3Cscript%3E"));
	EXPECT_TRUE(page.has("value=\"http://x.test/&quot;&gt;&lt;script&gt;\"")) << page.body;
	EXPECT_FALSE(page.has("<script>"));
}

TEST_F(Pages, InputBeyondTheRecordsLimitsIsRefusedAndNothingPublished)
{
	int id = guarding(add_typed_portal(WEB_AUTH_TYPE_PASSWORD));
	const std::string sid = std::to_string(id);
	struct {
		const char *path;
		testsupport::Pairs fields;
		const char *why;
	} cases[] = {
		{"/portal/login", {{"kind", "account"}, {"user", std::string(33, 'u')}, {"password", "pw"}},
		 "The user name is longer than 32 characters."},
		{"/portal/login", {{"kind", "account"}, {"user", "u"}, {"password", std::string(33, 'p')}},
		 "The password is longer than 32 characters."},
		{"/portal/login", {{"kind", "account"}, {"user", "a~b"}, {"password", "pw"}},
		 "The user name may not hold &quot;~&quot; or control characters."},
		{"/portal/login", {{"kind", "account"}, {"user", "u"}, {"password", "p\nw"}},
		 "The password may not hold &quot;~&quot; or control characters."},
		{"/portal/login", {{"kind", "account"}, {"user", ""}, {"password", "pw"}}, "The user name is missing."},
		{"/portal/login", {{"kind", "sms"}, {"phone", "138&to=1"}, {"code", "1234"}},
		 "The phone number may hold only digits."},
		{"/portal/login", {{"kind", "email"}, {"email", std::string(22, 'e') + "@example.com"}, {"code", "1"}},
		 "The e-mail address is longer than 32 characters."},
		{"/portal/login", {{"kind", "other"}}, "The kind of login is not one of onekey, account, sms and email."},
		{"/portal/code", {{"kind", "sms"}, {"phone", std::string(17, '1')}},
		 "The phone number is longer than 16 characters."},
		{"/portal/code", {{"kind", "email"}, {"email", "a b@example.com"}},
		 "The e-mail address is not an address (name@domain)."},
		{"/portal/code", {{"kind", "account"}}, "A code is sent only for sms and email logins."},
	};
	for (auto &c : cases) {
		c.fields.insert(c.fields.begin(), {"ID", sid});
		Page p = guest_post(*guest, c.path, c.fields);
		EXPECT_EQ(p.status, 400) << c.why;
		EXPECT_EQ(p.result_class(), "failed") << c.why;
		EXPECT_EQ(p.result_text(), c.why);
	}
	EXPECT_EQ(guest_post(*guest, "/portal/login", {{"ID", "0"}, {"kind", "onekey"}}).status, 400);
	EXPECT_EQ(guest_curl(*guest, "-d ID=1 -d kind=onekey -H 'Content-Type: text/plain' "
				     "http://192.168.0.1/portal/login").status, 415);
	EXPECT_EQ(guest_curl(*guest, "http://192.168.0.1/portal/login").status, 405);

	// At the limits exactly the login goes out: the only one published.
	Page edge = login({{"ID", sid}, {"kind", "account"}, {"user", std::string(32, 'u')},
			   {"password", std::string(32, 'p')}});
	EXPECT_EQ(edge.result_class(), "failed") << edge.body;
	EXPECT_THAT(published("portal.request.auth"),
		    ::testing::ElementsAre(::testing::StartsWith(std::string(32, 'u') + "~" + std::string(32, 'p') + "~")));
	EXPECT_THAT(published("auth.send.sms"), ::testing::IsEmpty());
	EXPECT_THAT(published("auth.send.email"), ::testing::IsEmpty());
}

TEST_F(Pages, OversizedRequestsAndFakedResultsAreRefused)
{
	int id = add_typed_portal(WEB_AUTH_TYPE_NO_PASSWORD);
	// The body is a little over 70 KiB and otherwise a valid login, so its size is what earns the
	// 413. It goes through a file that curl reads by its path on the host.
	root.write_file("/var/big.txt", "ID=1&kind=onekey&data=" + std::string(70 * 1024, 'x'));
	EXPECT_EQ(guest_curl(*guest, "--data-binary @" + root.host("/var/big.txt") + " http://192.168.0.1/portal/login")
			  .status,
		  413);
	// The 17 KiB header belongs to a request for a page that exists, so without the padding it
	// would be answered normally.
	Page head = guest_curl(*guest, "-H 'X-Pad: " + std::string(17 * 1024, 'h') + "' http://192.168.0.1" + page_path(id));
	EXPECT_EQ(head.status, 400) << "libevent refuses a head over its limit as a bad request";
	// Only the device itself notifies results.
	EXPECT_EQ(guest_get(*guest, "/goform/localMsg?msg=portal.auth.result&data=0~w~1").status, 403);
	EXPECT_TRUE(web.local_msgs().empty());
	EXPECT_THAT(published("portal.request.auth"), ::testing::IsEmpty());
}

/* A device whose daemon never answers: the broker and the page server alone. */
class PagesWithoutDaemon : public ::testing::Test {
protected:
	// The root comes first because the broker, the page server and the recorder are built on it.
	// Members are destroyed in reverse order, so it also outlives them.
	testsupport::DeviceRoot root;
	testsupport::Broker broker{root};
	// The short wait lets the page server give up long before guest_curl's own limit of 20
	// seconds, so the guest gets a page and not a broken connection.
	testsupport::WebServer web{root, 80, {"--wait", "1"}};
	testsupport::BusRecorder bus{root};
	std::unique_ptr<Guest> guest;

	void SetUp() override
	{
		testsupport::ensure_bridge();
		guest = std::make_unique<Guest>("guest", "192.168.0.10/24");
	}
};

TEST_F(PagesWithoutDaemon, NoAnswerIsAFailedResult)
{
	Page p = guest_post(*guest, "/portal/login", {{"ID", "1"}, {"kind", "onekey"}, {"data", kAsked}});
	// A missing answer is still a proper page with status 200; the failure is told by the result
	// element.
	EXPECT_EQ(p.status, 200) << p.body;
	EXPECT_EQ(p.result_class(), "failed");
	EXPECT_EQ(p.result_text(), "The gateway gave no answer in time; please try again.");
	EXPECT_EQ(p.continue_href(), "");
	// The request did reach the bus once, so the failure comes from the missing answer and not
	// from a login that was never sent.
	EXPECT_EQ(bus.on("portal.request.auth").size(), 1u);

	Page c = guest_post(*guest, "/portal/code", {{"ID", "1"}, {"kind", "sms"}, {"phone", "13800000000"}});
	EXPECT_EQ(c.result_class(), "failed") << c.body;
	// The portal's type cannot be looked up here, so the page falls back to showing all the forms,
	// as it does for type 0.
	EXPECT_TRUE(c.has("id=\"sms-form\"")) << "without the table every form is shown";
	EXPECT_EQ(bus.on("auth.send.sms").size(), 1u);
}

TEST_F(PagesWithoutDaemon, ALoginWhileTheBrokerIsDownIsAFailedResultAndTheServerGoesOn)
{
	broker.stop();
	Page p = guest_post(*guest, "/portal/login", {{"ID", "1"}, {"kind", "onekey"}, {"data", kAsked}});
	// With the broker stopped the login cannot be published at all, yet the guest must get a
	// result page as before, which shows that the server survived the lost connection.
	EXPECT_EQ(p.status, 200) << p.body;
	EXPECT_EQ(p.result_class(), "failed") << p.body;
	EXPECT_EQ(p.continue_href(), "");

	broker.start();
	// the page server finds the broker again: the next login reaches the bus
	EXPECT_TRUE(testsupport::eventually([&] {
		// Each round posts a new login, because one sent before the connection is back may be
		// lost. Several can arrive in the end, so the check asks for at least one and not for an
		// exact count.
		guest_post(*guest, "/portal/login", {{"ID", "1"}, {"kind", "onekey"}, {"data", kAsked}});
		return !bus.on("portal.request.auth").empty();
	}, std::chrono::seconds(15)));
}

/* Guests beside a page server, and a crowd that holds connections to it. */
class PagesUnderFlood : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	testsupport::Broker broker{root};
	std::unique_ptr<testsupport::Process> web;
	std::unique_ptr<Guest> guest;

	void SetUp() override
	{
		testsupport::ensure_bridge();
		guest = std::make_unique<Guest>("guest", "192.168.0.10/24");
	}
	void TearDown() override
	{
		if (HasFailure() && web)
			std::cerr << "--- websrv\n" << web->output();
	}
	/* The page server, with `prefix` before its command line ("prlimit", ...) and `args` after. */
	void start_web(const std::vector<std::string> &prefix, const std::vector<std::string> &args)
	{
		std::vector<std::string> argv = prefix;
		argv.push_back(testsupport::bin_dir() + "/websrv");
		argv.insert(argv.end(), {"--wait", "1"});
		argv.insert(argv.end(), args.begin(), args.end());
		web = std::make_unique<testsupport::Process>(argv, root.host("/var/websrv.log"));
		ASSERT_TRUE(testsupport::wait_port_open(80, 5s)) << web->output();
	}
	/* `n` connections (`kind` "--idle" or "--slow") to port 80 from `sources`, reopened as the server closes them. */
	std::unique_ptr<testsupport::Process> hold(const Guest &from, const std::string &kind, int n,
						   const std::string &sources)
	{
		auto p = from.start({testsupport::bin_dir() + "/http-hold", "192.168.0.1", "80", kind, std::to_string(n),
				     "--hold", "120", "--from", sources},
				    root.host("/var/hold-" + from.port() + ".log"));
		EXPECT_TRUE(p->wait_for_output("holding", 20s)) << p->output();
		return p;
	}
	/* The login page's answer reaches the guest, in good time. */
	void expect_page(const char *why)
	{
		auto start = std::chrono::steady_clock::now();
		Page p = guest_get(*guest, page_path(1));
		EXPECT_EQ(p.status, 404) << why;
		EXPECT_TRUE(p.has("There is no portal 1.")) << why << p.body;
		EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << why;
	}
};

TEST_F(PagesUnderFlood, OneGuestsBusyConnectionsLeaveOthersTheirPage)
{
	start_web({}, {"--guest-conns", "4", "--conns", "10"});
	Guest flooder("flood", "192.168.0.20/24");
	auto flood = hold(flooder, "--slow", 20, "192.168.0.20");
	EXPECT_TRUE(web->wait_for_output("guest 192.168.0.20 holds 4 connections, as many as one guest may", 5s));
	expect_page("one guest at its cap, each of its connections in a request");
	EXPECT_TRUE(flood->running()) << flood->output();
}

TEST_F(PagesUnderFlood, AtTheCapTheOldestSilentConnectionMakesRoom)
{
	start_web({}, {"--guest-conns", "4", "--conns", "10"});
	Guest crowd("crowd", "192.168.0.20/24");
	ASSERT_EQ(crowd.run("ip addr add 192.168.0.21/24 dev eth0 && ip addr add 192.168.0.22/24 dev eth0"), 0);
	auto flood = hold(crowd, "--idle", 12, "192.168.0.20,192.168.0.21,192.168.0.22");
	EXPECT_TRUE(web->wait_for_output("10 connections, as many as it keeps", 5s));
	expect_page("every slot taken by silent connections");
	expect_page("and again");
}

TEST_F(PagesUnderFlood, KeepsDescriptorsForItsOwnWorkUnderALowLimit)
{
	/* 128 descriptors, 64 of them kept: 64 connections at most */
	start_web({"prlimit", "--nofile=128", "--"}, {});
	Guest crowd("crowd", "192.168.0.20/24");
	std::string sources = "192.168.0.20";
	for (int i = 21; i < 24; i++) {
		ASSERT_EQ(crowd.run("ip addr add 192.168.0." + std::to_string(i) + "/24 dev eth0"), 0);
		sources += ",192.168.0." + std::to_string(i);
	}
	auto flood = hold(crowd, "--idle", 200, sources);
	EXPECT_TRUE(web->wait_for_output("64 connections, as many as it keeps", 5s));
	expect_page("more guests than descriptors");
	// its own work goes on: a login still reaches the bus
	Page p = guest_post(*guest, "/portal/login", {{"ID", "1"}, {"kind", "onekey"}, {"data", kAsked}});
	EXPECT_EQ(p.result_text(), "The gateway gave no answer in time; please try again.") << p.body;
	EXPECT_EQ(web->output().find("Too many open files"), std::string::npos);
}

} // namespace
