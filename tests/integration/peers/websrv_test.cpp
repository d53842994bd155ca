/* The local web server's stand-in decodes query fields as web servers do. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device.h"
#include "https.h"
#include "peers.h"

namespace {

// Frees the reply after copying it. A null reply becomes "<null>", so it fails the status check
// below instead of crashing.
std::string take(char *text)
{
	std::string s = text ? text : "<null>";
	free(text);
	return s;
}

TEST(WebServer, DecodesQueryFieldsAndRecordsEachRequest)
{
	testsupport::DeviceRoot root;
	testsupport::WebServer web(root);
	// In a query "+" means a space and "%2B" a plus, so "one+two%20three%2Bfour" gives "one two
	// three+four". A missing msg is recorded as empty, just like an empty value.
	struct {
		const char *query, *msg, *data;
	} cases[] = {
		{"msg=auth.sms.result&data=0~123~0~tag", "auth.sms.result", "0~123~0~tag"},
		{"msg=a&data=x%26y%3Dz%7Ew%25", "a", "x&y=z~w%"},
		{"msg=a&data=one+two%20three%2Bfour", "a", "one two three+four"},
		{"msg=a&data=%E4%B8%AD%E6%96%87", "a", "中文"},
		{"data=only", "", "only"},
		{"msg=a&data=", "a", ""},
	};
	for (const auto &c : cases) {
		std::string url = std::string("http://127.0.0.1/goform/localMsg?") + c.query;
		EXPECT_EQ(take(https_post(url.c_str())).rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.query;
	}
	// curl sends plain GETs here. The first path is known and answers 200, the second is not and
	// answers 404.
	std::string out;
	EXPECT_EQ(testsupport::run_cmd("curl -s -w '%{http_code} ' -o /dev/null"
				       " 'http://127.0.0.1/goform/localMsg?msg=get&data=1'"
				       " -o /dev/null 'http://127.0.0.1/other?msg=x'", &out), 0);
	EXPECT_EQ(out, "200 404 ");

	// Expects the six POSTs of the table and the GET. The 404 request is not a local message and
	// adds no record, so the GET comes last.
	auto msgs = web.wait_local_msgs(std::size(cases) + 1);
	ASSERT_EQ(msgs.size(), std::size(cases) + 1);
	for (size_t i = 0; i < std::size(cases); i++) {
		EXPECT_EQ(msgs[i].method, "POST");
		EXPECT_EQ(msgs[i].msg, cases[i].msg) << cases[i].query;
		EXPECT_EQ(msgs[i].data, cases[i].data) << cases[i].query;
	}
	EXPECT_EQ(msgs.back().method, "GET");
	EXPECT_EQ(msgs.back().msg, "get");
}

} // namespace
