// Random and half-valid payloads on every topic the daemon serves: it stays
// up, and whatever it writes is well formed.
#include <arpa/inet.h>
#include <mosquitto.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>

#include "peers.h"
#include "session_fixture.h"
#include "sysutil.h"
#include "tables/email.h"
#include "tables/online.h"
#include "tables/portal_auth.h"

namespace {

const char *const kTopics[] = {
	"auth.update.account", "auth.delete.account", "auth.update.white", "auth.update.hostname",
	"auth.update.ip", "auth.update.speed", "auth.update.speed.all", "auth.user.online",
	"auth.user.offline", "auth.user.kick.id", "auth.user.kick.interface", "auth.user.kick.type",
	"portal.restart", "auth.update.online.users", "auth.request.auth", "auth.send.sms",
};

// Fields that mean something to some handler, and some that mean nothing.
const char *const kFields[] = {
	"Web", "PPPoE", "pppoe", "guest", "dial", "02:00:00:00:00:02", "02:00:00:00:00:0a", "10.0.0.2", "10.0.0.9",
	"-1", "0", "1", "2", "512", "4~7", "", "~", "%s%n", "' OR 1=1 --", "999999999999", "10.0.0.256",
	"gg:00:00:00:00:00", "onekey", "wewifi", "sms", "email", "13800000000", "+8613800000000", "123&to=456",
	"guest@example.com",
};

std::string random_payload(std::mt19937 &rng)
{
	std::string p;
	switch (rng() % 4) {
	case 0: {	// raw bytes, any length
		size_t n = rng() % 600;
		for (size_t i = 0; i < n; i++)
			p.push_back(static_cast<char>(rng() % 256));
		break;
	}
	case 1:		// a 4-byte integer, or fewer bytes
		for (size_t i = 0, n = rng() % 6; i < n; i++)
			p.push_back(static_cast<char>(rng() % 8));
		break;
	default: {	// fields joined by "~", with or without a NUL
		size_t n = 1 + rng() % 6;
		for (size_t i = 0; i < n; i++) {
			if (i)
				p += '~';
			p += kFields[rng() % (sizeof(kFields) / sizeof(kFields[0]))];
			if (rng() % 10 == 0)
				p += std::string(rng() % 80, 'x');
		}
		if (rng() % 2)
			p.push_back('\0');
	}
	}
	return p;
}

TEST_F(SessionTest, RandomPayloadsOnEveryTopicLeaveTheDaemonUpAndTheTableWellFormed)
{
	add_account("guest", 1, "", 2, 5, 10, 20);
	add_account("dial", 2, "3");
	// Portal 1, so that some random logins are valid and add rows.
	db_table_t *portals = get_portal_auth_table();
	db_val_t portal[PORTAL_COL_NUM];
	memset(portal, 0, sizeof(portal));
	portal[PORTAL_COL_EXPIRE_TIME].i = 1;
	portal[PORTAL_COL_SMS_PROVIDER].i = SMS_PROVIDER_JXT;
	portal[PORTAL_COL_SMS_NAME].s = const_cast<char *>("user");
	portal[PORTAL_COL_SMS_PWD].s = const_cast<char *>("pwd");
	portal[PORTAL_COL_SMS_CONTENT].s = const_cast<char *>("$$CODE$$");
	ASSERT_EQ(portals->add(portals, portal), 1);
	set("sms.host.jxt", "127.0.0.1");
	testsupport::SmsGateway gw(root);
	start_daemon();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	settle();

	const int kMessages = 3000;
	int acked = 0;
	mosquitto_lib_init();
	std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> pub(mosquitto_new(nullptr, true, &acked),
								     mosquitto_destroy);
	mosquitto_publish_callback_set(pub.get(), [](mosquitto *, void *n, int) { ++*static_cast<int *>(n); });
	ASSERT_EQ(mosquitto_connect(pub.get(), "127.0.0.1", broker.port(), 10), MOSQ_ERR_SUCCESS);
	// A fixed seed keeps the test repeatable; RANDOM_SEED explores others.
	const char *env_seed = getenv("RANDOM_SEED");
	const unsigned seed = env_seed ? static_cast<unsigned>(strtoul(env_seed, nullptr, 10)) : 20261220u;
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 rng(seed);
	for (int i = 0; i < kMessages; i++) {
		const char *topic = kTopics[rng() % (sizeof(kTopics) / sizeof(kTopics[0]))];
		std::string payload = random_payload(rng);
		ASSERT_EQ(mosquitto_publish(pub.get(), nullptr, topic, static_cast<int>(payload.size()),
					    payload.data(), 1, false), MOSQ_ERR_SUCCESS);
		mosquitto_loop(pub.get(), 0, 1);
	}
	// Every message taken by the broker before the test goes on.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (acked < kMessages && std::chrono::steady_clock::now() < deadline)
		ASSERT_EQ(mosquitto_loop(pub.get(), 10, 1), MOSQ_ERR_SUCCESS);
	ASSERT_EQ(acked, kMessages);
	mosquitto_disconnect(pub.get());
	mosquitto_lib_cleanup();

	// Each "portal.restart" reloads and configures the module.
	settle(std::chrono::seconds(60));
	ASSERT_TRUE(daemon->running());
	// Every message was handled: each kick by interface or type logs one line.
	size_t kicks = 0;
	for (size_t at = 0; (at = daemon->output().find("Kick users ", at)) != std::string::npos; at++)
		kicks++;
	EXPECT_GT(kicks, kMessages / 14u);
	db_table_t *tb = get_auth_ol_table();
	db_result_t res;
	memset(&res, 0, sizeof(res));
	ASSERT_NE(tb->all(tb, &res), 0);
	struct list_head *pos;
	list_for_each(pos, &res.rows) {
		db_row_t *row = list_entry(pos, db_row_t, link);
		struct in_addr addr;
		unsigned char mac[6];
		const char *ip = row->values[AUTH_OL_COL_IP].s ? row->values[AUTH_OL_COL_IP].s : "";
		const char *text = row->values[AUTH_OL_COL_MAC].s ? row->values[AUTH_OL_COL_MAC].s : "";
		EXPECT_EQ(inet_pton(AF_INET, ip, &addr), 1) << ip;
		EXPECT_NE(mac_str_to_bin(text, mac), 0) << text;
	}
	res.free(&res);
	// Only whole jobs with a phone number reached the gateway.
	for (const auto &r : gw.requests()) {
		std::string to;
		for (const auto &f : r.fields)
			if (f.first == "to")
				to = f.second;
		EXPECT_TRUE(std::regex_match(to, std::regex("[0-9]{3,16}"))) << r.query;
	}
}

TEST_F(SessionTest, RandomMailJobsSendNothingAndLeaveTheDaemonUp)
{
	testsupport::WebServer web(root);
	start_daemon();
	std::mt19937 rng(20261221u);
	for (int i = 0; i < 200; i++) {
		std::string job = random_payload(rng);
		if (rng() % 3 == 0)	// an address, so that some jobs parse; no portal has mail settings
			job = job.substr(0, 40) + "~guest@example.com~" + std::to_string(rng() % 3);
		testsupport::bus_publish("auth.send.email", job);
	}
	settle();
	ASSERT_TRUE(daemon->running());
	for (const auto &m : web.local_msgs()) {
		EXPECT_EQ(m.msg, "auth.email.result");
		EXPECT_NE(m.data.find("~2~"), std::string::npos) << m.data;
	}
	db_table_t *tb = get_email_table();
	EXPECT_EQ(tb->count(tb), 0);
}

} // namespace
