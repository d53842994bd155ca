// The SMS job handler with its workers stalled by a silent gateway: a job
// that finds the queue full is answered at once with result 2, and the
// handler never waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "cfm.h"
#include "device.h"
#include "https.h"
#include "lychgate/codes/sms/sms.h"
#include "lychgate/lychgate.h"
#include "peers.h"
#include "tables/portal_auth.h"
#include "tables/smsuser.h"

namespace {

using namespace std::chrono_literals;

void publish(const std::string &job)
{
	std::string copy = job;
	async_send_sms("auth.send.sms", &copy[0], static_cast<unsigned int>(copy.size()));
}

TEST(SmsQueue, FullQueueDropsTheJobWithResultTwoAndNeverBlocks)
{
	testsupport::DeviceRoot root;
	testsupport::WebServer web(root);
	testsupport::SmsGateway gw(root);
	ASSERT_NE(https_init(), 0);
	prod_cfm_set_val("sms.host.jxt", "127.0.0.1");
	prod_cfm_set_val("https.timeout.total", "2");
	g_smsuser_tb = get_smsuser_table();
	db_table_t *portals = get_portal_auth_table();
	db_val_t v[PORTAL_COL_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_COL_SMS_PROVIDER].i = SMS_PROVIDER_JXT;
	v[PORTAL_COL_SMS_NAME].s = const_cast<char *>("user");
	v[PORTAL_COL_SMS_PWD].s = const_cast<char *>("pwd");
	v[PORTAL_COL_SMS_CONTENT].s = const_cast<char *>("$$CODE$$");
	ASSERT_EQ(portals->add(portals, v), 1);
	gw.silent();

	// Four jobs hold the four workers at the silent gateway.
	for (int i = 0; i < 4; i++)
		publish("held~1380000000" + std::to_string(i) + "~1~");
	ASSERT_TRUE(testsupport::eventually([&] { return gw.requests().size() == 4; }));
	// The queue's 1024 places filled, one job more.
	for (int i = 0; i < 1024; i++)
		publish("queued~12~1~");
	auto start = std::chrono::steady_clock::now();
	publish("dropped&x~13900000000~1~");
	EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the handler waited";

	auto msgs = web.wait_local_msgs(1);
	ASSERT_FALSE(msgs.empty());
	EXPECT_EQ(msgs[0].msg, "auth.sms.result");
	EXPECT_EQ(msgs[0].data, "0~13900000000~2~dropped&x");

	// Then the workers are freed and the queue drains; the dropped job was never sent.
	msgs = web.wait_local_msgs(1029);
	EXPECT_TRUE(testsupport::eventually([&] { return web.local_msgs().size() == 1029; }, 30s));
	EXPECT_EQ(gw.requests().size(), 4u);
}

} // namespace
