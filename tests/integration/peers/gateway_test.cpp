/*
 * https_post against the SMS gateway stand-in: HTTPS with the test CA,
 * scripted answers, refused certificates and a silent gateway.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "../../unit/log/capture.h"
#include "cfm.h"
#include "device.h"
#include "https.h"
#include "peers.h"

namespace {

using testsupport::SmsGateway;

// Turns a C reply into a string and frees it, so https_post can be called inside an expression. A
// null reply becomes "<null>", which matches no "HTTP/1.1" prefix, so a failed request shows up as
// a failed check instead of a crash in std::string.
std::string take(char *text)
{
	std::string s = text ? text : "<null>";
	free(text);
	return s;
}

std::string gateway_url(const std::string &scheme, const std::string &host, const std::string &path)
{
	// These are the ports of the fixture's own gateway. A second gateway on other ports needs its
	// URL written out by hand.
	int port = scheme == "https" ? SmsGateway::kHttpsPort : SmsGateway::kHttpPort;
	return scheme + "://" + host + ":" + std::to_string(port) + path;
}

class Gateway : public ::testing::Test {
protected:
	// Member order matters: the log, the CA and the gateway are built from root, and the gateway
	// also takes the CA's address, so root must be constructed first and is destroyed last.
	testsupport::DeviceRoot root;
	StdoutCapture log{root.host("/var/stdout.txt")};
	testsupport::TestCa ca{root};
	SmsGateway gw{root, &ca};

	void SetUp() override
	{
		// https_init reports success with a non-zero value, whereas prod_cfm_set_val reports it
		// with 0.
		ASSERT_NE(https_init(), 0);
		ASSERT_EQ(prod_cfm_set_val("https.ca.file", ca.cert().c_str()), 0);
	}
};

TEST_F(Gateway, ScriptedAnswersComeBackWhole)
{
	// Three answers serve four requests: they are used in order and the last one repeats, which is
	// why the table below ends with the same 500 twice.
	gw.answer({{200, "{\"messages\":[{\"status\":\"0\"}]}"}, {200, "-1 \"error-text\": bad key"}, {500, "oops"}});
	struct {
		const char *scheme, *host;
		std::string status, body;
	} cases[] = {
		{"https", "127.0.0.1", "HTTP/1.1 200 OK\r\n", "{\"messages\":[{\"status\":\"0\"}]}"},
		{"http", "127.0.0.1", "HTTP/1.1 200 OK\r\n", "-1 \"error-text\": bad key"},
		{"https", "localhost", "HTTP/1.1 500 Internal Server Error\r\n", "oops"},
		{"https", "localhost", "HTTP/1.1 500 Internal Server Error\r\n", "oops"},
	};
	for (const auto &c : cases) {
		std::string rsp = take(https_post(gateway_url(c.scheme, c.host, "/sms/json?to=1").c_str()));
		// rfind with position 0 can match at the start only, so this is a prefix test.
		EXPECT_EQ(rsp.rfind(c.status, 0), 0u) << rsp;
		// Must stop the test when the blank line is missing: npos + 4 wraps round to 3, and the
		// next line would compare the body with text cut from the status line.
		ASSERT_NE(rsp.find("\r\n\r\n"), std::string::npos) << rsp;
		EXPECT_EQ(rsp.substr(rsp.find("\r\n\r\n") + 4), c.body) << rsp;
	}
	EXPECT_EQ(gw.requests().size(), 4u);
}

TEST_F(Gateway, RequestIsRecordedWithItsQueryDecoded)
{
	// The escaped separators check the order of decoding: "us%26er" has to be split off as a field
	// first and decoded to "us&er" afterwards. Decoding first would end the id at "us". The
	// content escapes are UTF-8 bytes followed by a space and 1234.
	std::string url = gateway_url("https", "127.0.0.1",
				      "/sys_port/gateway/index.asp?id=us%26er&pwd=p%3Dw&to=13800000000&content="
				      "%E9%AA%8C%E8%AF%81%E7%A0%81%201234");
	EXPECT_EQ(take(https_post(url.c_str())).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
	auto reqs = gw.requests();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0].scheme, "https");
	EXPECT_EQ(reqs[0].method, "POST");
	EXPECT_EQ(reqs[0].path, "/sys_port/gateway/index.asp");
	testsupport::Pairs want = {{"id", "us&er"}, {"pwd", "p=w"}, {"to", "13800000000"}, {"content", "验证码 1234"}};
	EXPECT_EQ(reqs[0].fields, want);
	// The Host header has to carry the port too, as 8443 is not the HTTPS default.
	bool host_seen = false;
	for (const auto &h : reqs[0].headers)
		host_seen |= h.first == "Host" && h.second == "127.0.0.1:8443";
	EXPECT_TRUE(host_seen);
	// The parameters travel in the URL even though the method is POST, so the body stays empty.
	EXPECT_EQ(reqs[0].body, "");
}

TEST_F(Gateway, CertificateOfAnotherCaOrNameIsRefused)
{
	// The secret in the query is there to be searched for in the log at the end: a refused request
	// must not print it.
	std::string url = gateway_url("https", "127.0.0.1", "/sms?api_secret=s3cret");
	testsupport::TestCa other(root, "other");
	// The CA file is changed after https_init, so this also relies on the setting being picked up
	// by the next request.
	ASSERT_EQ(prod_cfm_set_val("https.ca.file", other.cert().c_str()), 0);
	EXPECT_EQ(https_post(url.c_str()), nullptr) << "a certificate of another CA was trusted";

	/* the right CA, but a certificate for another host name */
	ASSERT_EQ(prod_cfm_set_val("https.ca.file", ca.cert().c_str()), 0);
	// The fixture's gateway is still running, so this one needs its own pair of ports.
	SmsGateway misnamed(root, &ca, "DNS:other.example", 8010, 8444);
	EXPECT_EQ(https_post("https://127.0.0.1:8444/sms"), nullptr) << "a certificate for another host was trusted";

	// A refused certificate ends the TLS handshake before the request is sent, so neither gateway
	// may have recorded anything.
	EXPECT_TRUE(gw.requests().empty());
	EXPECT_TRUE(misnamed.requests().empty());
	std::string text = log.text();
	// The two refusals leave different texts in the log, the first for the unknown CA and the
	// second for the wrong host name. Looking for both shows that each request failed for its
	// intended reason.
	EXPECT_NE(text.find("SSL certificate problem"), std::string::npos) << text;
	EXPECT_NE(text.find("subject name"), std::string::npos) << text;
	EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
	// The same URL succeeds under the right CA, so the null results above came from the
	// certificates and not from a dead gateway.
	EXPECT_EQ(take(https_post(url.c_str())).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(Gateway, SilentGatewayFreesTheCallerWithinTheTotalLimit)
{
	ASSERT_EQ(prod_cfm_set_val("https.timeout.total", "1"), 0);
	gw.silent();
	for (const char *scheme : {"http", "https"}) {
		auto start = std::chrono::steady_clock::now();
		EXPECT_EQ(https_post(gateway_url(scheme, "127.0.0.1", "/sms").c_str()), nullptr) << scheme;
		auto waited = std::chrono::steady_clock::now() - start;
		// The lower bound rules out an immediate failure such as a refused connection, with 100 ms
		// of tolerance below the one-second limit. The upper bound leaves room for a slow machine.
		EXPECT_GE(waited, std::chrono::milliseconds(900)) << scheme;
		EXPECT_LT(waited, std::chrono::seconds(3)) << scheme;
	}
	// One request per scheme was received and held, so the time went into waiting for an answer,
	// not into connecting.
	EXPECT_EQ(gw.requests().size(), 2u) << "the gateway did not see the requests it held";
}

} // namespace
