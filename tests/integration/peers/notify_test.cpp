/*
 * The result notifications reach the local web server's stand-in with
 * their fields decoded, on one kept connection per thread.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "../../unit/log/capture.h"
#include "cfm.h"
#include "device.h"
#include "https.h"
#include "lychgate/login/login.h"
#include "peers.h"
#include "sysutil.h"

namespace {

using testsupport::LocalMsg;

// Gives the escaped form that the tests pass to the notify functions for free text, and releases
// the buffer that url_encode returns.
std::string encoded(const std::string &text)
{
	char *e = url_encode(text.c_str());
	std::string s = e ? e : "<null>";
	free(e);
	return s;
}

class Notify : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	// Captures standard output under root, so root has to be declared before it. The tests read
	// the outcome of a notification from this log, because they get no result from the notify
	// calls.
	StdoutCapture log{root.host("/var/stdout.txt")};

	void SetUp() override
	{
		ASSERT_EQ(prod_cfm_set_val("debug.prod", "3"), 0);
		ASSERT_NE(https_init(), 0);
	}
};

TEST_F(Notify, GuestTextArrivesDecodedAsOneField)
{
	testsupport::WebServer web(root);
	// Holds the characters that query decoding or the "~" separator could trip over. Unescaped,
	// "&msg=x" would start a second msg field, "+" would turn into a space and the final "%" would
	// be a broken escape.
	const std::string tricky = "a&msg=x=y~1 2+3%";
	const std::string chinese = "验证码 中文";
	notify_send_result("auth.sms.result", 0, encoded("+8613800000000").c_str(), 2, encoded(tricky).c_str());
	notify_send_result("auth.email.result", 1, encoded("guest@example.com").c_str(), 0,
			   encoded(chinese).c_str());
	notify_auth_result("portal.auth.result", 7, encoded(tricky).c_str(), 3);

	auto msgs = web.wait_local_msgs(3);
	ASSERT_EQ(msgs.size(), 3u);
	EXPECT_EQ(msgs[0].method, "POST");
	EXPECT_EQ(msgs[0].msg, "auth.sms.result");
	// The arguments arrive joined by "~" in call order. The tag's own "~" is not marked in any way
	// after decoding, so the data holds four of them here.
	EXPECT_EQ(msgs[0].data, "0~+8613800000000~2~" + tricky);
	EXPECT_EQ(msgs[1].msg, "auth.email.result");
	EXPECT_EQ(msgs[1].data, "1~guest@example.com~0~" + chinese);
	EXPECT_EQ(msgs[2].msg, "portal.auth.result");
	// A login result has its text in the middle, not at the end: 7, the text, then 3.
	EXPECT_EQ(msgs[2].data, "7~" + tricky + "~3");

	std::string text = log.text();
	EXPECT_NE(text.find("[prod]"), std::string::npos) << text;
	EXPECT_NE(text.find("rsp = `HTTP/1.1 200 OK\r\n"), std::string::npos) << text;
	// "rsp is null" is the line logged when no answer came, as the test without a server shows.
	EXPECT_EQ(text.find("rsp is null"), std::string::npos) << text;
}

TEST_F(Notify, EachThreadKeepsItsConnection)
{
	testsupport::WebServer web(root);
	// Login results go out from the daemon's result poster, send results from the caller's thread.
	notify_auth_result("portal.auth.result", 0, "a", 1);
	notify_auth_result("portal.auth.result", 0, "b", 1);
	// A new thread has no connection yet, so its first notification has to open one while the main
	// thread's is still kept.
	std::thread worker([] {
		notify_send_result("auth.sms.result", 0, "1", 0, "c");
		notify_send_result("auth.sms.result", 0, "1", 0, "d");
	});
	// Both sends are finished once the thread is joined, so all four notifications have gone out
	// before the records are read.
	worker.join();

	auto msgs = web.wait_local_msgs(4);
	ASSERT_EQ(msgs.size(), 4u);
	// Each notification by its letter: "0~a~1", "0~1~0~c".
	std::map<char, std::string> peer_of;
	// The letters a to d occur in the data just once and nowhere among the digits, so the first
	// one found identifies the notification. at() throws if there is none, since npos is out of
	// range.
	for (const LocalMsg &m : msgs)
		peer_of[m.data.at(m.data.find_first_of("abcd"))] = m.peer;
	EXPECT_EQ(peer_of['a'], peer_of['b']) << "the poster's second result opened a new connection";
	EXPECT_EQ(peer_of['c'], peer_of['d']) << "the worker's second notification opened a new connection";
	EXPECT_NE(peer_of['a'], peer_of['c']) << "two threads shared a connection";
	EXPECT_EQ(peer_of.size(), 4u);
}

TEST_F(Notify, ReconnectsAfterTheServerRestarts)
{
	// Held by pointer so that the server can be stopped and started again in the middle of the
	// test.
	auto web = std::make_unique<testsupport::WebServer>(root);
	notify_auth_result("portal.auth.result", 0, "before", 1);
	ASSERT_EQ(web->wait_local_msgs(1).size(), 1u);
	// The stand-in records a request before it answers: stop it only once the answer is read.
	ASSERT_TRUE(testsupport::eventually([&] { return log.text().find("rsp = `HTTP/1.1 200 OK") != std::string::npos; }))
		<< log.text();
	// The old server must be gone before the new one is built. Assigning directly would construct
	// the second while the first still holds the port.
	web.reset();
	web = std::make_unique<testsupport::WebServer>(root);
	// This thread still keeps the connection that the stopped server closed, so the notification
	// gets through only if the sender notices and connects again.
	notify_auth_result("portal.auth.result", 0, "after", 1);
	// The records outlive the restart because both servers use the same root: "before" is entry 0
	// and "after" is entry 1.
	auto msgs = web->wait_local_msgs(2);
	ASSERT_EQ(msgs.size(), 2u);
	EXPECT_EQ(msgs[1].data, "0~after~1");
	EXPECT_EQ(log.text().find("rsp is null"), std::string::npos) << log.text();
}

TEST_F(Notify, NoServerLogsRspIsNull)
{
	// No WebServer is created in this test, so nothing answers at the address. The call still has
	// to return and leave an error line.
	notify_send_result("auth.email.result", 0, "guest@example.com", 2, "tag");
	std::string text = log.text();
	EXPECT_NE(text.find("[prod] ERROR"), std::string::npos) << text;
	EXPECT_NE(text.find("rsp is null"), std::string::npos) << text;
}

TEST_F(Notify, LongUrlIsCutWithoutAPartialEscape)
{
	testsupport::WebServer web(root);
	/* every character one escape: the 511-character cut falls inside one at some offset */
	for (const char *head : {"", "x", "xy"}) {
		// 300 spaces become 900 characters of "%20", far beyond the 511 that fit, so the cut falls
		// inside the tag.
		std::string tag = encoded(std::string(300, ' '));
		notify_send_result("auth.sms.result", 0, head, 0, tag.c_str());
	}
	auto msgs = web.wait_local_msgs(3);
	ASSERT_EQ(msgs.size(), 3u);
	for (const auto &m : msgs) {
		// This prefix is 60 characters long, and "~0~" adds 3. With an empty head 448 remain,
		// which is 149 escapes and a total of 510. Head "x" leaves 447, again 149 escapes and 511.
		// Head "xy" leaves 446, which is 148 escapes and 509. The three heads thus cover the three
		// possible remainders.
		std::string url = "http://127.0.0.1/goform/localMsg?msg=auth.sms.result&data=0~";
		size_t tilde = m.data.rfind('~');
		ASSERT_NE(tilde, std::string::npos) << m.data;
		std::string spaces = m.data.substr(tilde + 1);
		EXPECT_EQ(spaces.find_first_not_of(' '), std::string::npos) << m.data;
		// The head lies between the leading "0~" and the next "~". For the empty head that next
		// "~" is at index 2, which gives length 0.
		std::string head = m.data.substr(2, m.data.find('~', 2) - 2);
		// Rebuilds the length of the URL as sent, counting three characters for each decoded
		// space.
		size_t full = url.size() + head.size() + std::string("~0~").size() + spaces.size() * 3;
		EXPECT_LE(full, 511u) << m.data;
		EXPECT_GT(full, 508u) << "cut more than a partial escape: " << m.data;
	}
}

} // namespace

/*
 * A login's extra text of 99 characters, each several bytes of UTF-8 and
 * three characters an encoded byte, is more than the URL holds: it gives way
 * at a character boundary, as much of it as fits, and the portal id arrives.
 */
TEST_F(Notify, LongExtraOfALoginGivesWayToThePortalId)
{
	testsupport::WebServer web(root);
	struct {
		std::string head, each;	/* the extra: ASCII `head`, then `each` up to 99 characters */
		int portal_id;
	} cases[] = {
		{"", "\xe2\x82\xac", 3},
		{"", "\xf0\x9f\x98\x80", 2147483647},
		{"a", "\xe2\x82\xac", 3},
		{"ab", "\xf0\x9f\x98\x80", 3},
		{"", "x", 3},	/* fits whole */
	};
	for (const auto &c : cases) {
		std::string extra = c.head;
		for (size_t n = c.head.size(); n < 99; n++)
			extra += c.each;
		notify_auth_result("portal.auth.result", 0, encoded(extra).c_str(), c.portal_id);
	}
	auto msgs = web.wait_local_msgs(std::size(cases));
	ASSERT_EQ(msgs.size(), std::size(cases));
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto &c = cases[i];
		std::string id = std::to_string(c.portal_id);
		// What 511 characters leave for the encoded extra; a multi-byte character takes 3 a byte.
		size_t room = 511 - std::string("http://127.0.0.1/goform/localMsg?msg=portal.auth.result&data=0~~").size() -
			      id.size() - c.head.size();
		size_t per_char = c.each.size() > 1 ? 3 * c.each.size() : 1;
		std::string kept = c.head;
		for (size_t n = c.head.size(); n < 99 && (n - c.head.size() + 1) * per_char <= room; n++)
			kept += c.each;
		EXPECT_EQ(msgs[i].data, "0~" + kept + "~" + id) << i;
		EXPECT_LT(kept.size(), c.each.size() > 1 ? 99 * c.each.size() : 100) << i;
	}
}
