// The daemon's control messages as the portal-module stand-in receives them,
// and the log lines the daemon writes beside them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "km_portal.h"
#include "lychgate/core/json.h"
#include "lychgate/portal/portal.h"
#include "prod_common_debug.h"
#include "standin.h"
#include "sysutil.h"

using kmodtest::count;
using kmodtest::logged;
using kmodtest::set_setting;
using Lines = std::vector<std::string>;

namespace {

class AdapterTest : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	kmodtest::StandIn module{root};

	void SetUp() override
	{
		// Level 3 lets the DEBUG lines through for both log modules; at level 2 only the errors
		// remain.
		set_setting("debug.lychgate", "3");
		set_setting("debug.portal", "3");
		module.start();
	}

	/* cJSON's allocations fail from the `n`-th on (0: all) until restore_cjson(). */
	static void fail_cjson_from(int n)
	{
		// The count is set before the hooks go in, so it starts with the next cJSON allocation.
		// With 2, two allocations succeed and the third and all later ones return null.
		allocs_left = n;
		cJSON_Hooks hooks = {counted_malloc, free};
		cJSON_InitHooks(&hooks);
	}
	// Null hooks make cJSON go back to the standard malloc and free.
	static void restore_cjson() { cJSON_InitHooks(nullptr); }
	// The hooks are global to the process, so they are put back even if a test left them failing;
	// doing it twice does no harm.
	void TearDown() override { restore_cjson(); }


private:
	// Static because cJSON takes plain function pointers, which carry no object to keep the count
	// in.
	static int allocs_left;
	// The count keeps falling below zero, so once an allocation has failed the later ones fail
	// too.
	static void *counted_malloc(size_t size) { return allocs_left-- > 0 ? malloc(size) : nullptr; }
};

int AdapterTest::allocs_left;

TEST_F(AdapterTest, IpListWithNoEntriesSendsOnlyTheClear)
{
	// A null list is allowed with a count of 0. The clear still goes out, so an empty list empties
	// the module's list, but the "update white" line is not written.
	std::string log = logged([] { kernel_upd_white_ip(nullptr, 0); });
	EXPECT_EQ(module.messages(), Lines{R"(clear_white_list {"Type":["Ip"],"Ip":[]})"});
	EXPECT_EQ(count(log, "update white"), 0u) << log;
}

TEST_F(AdapterTest, MacListSendsOneClearAndOneAddPerEntryInOrder)
{
	const char *macs[] = {"AA:BB:CC:DD:EE:01", "AA:BB:CC:DD:EE:02", "AA:BB:CC:DD:EE:03"};
	std::string log = logged([&] { kernel_upd_white_mac(macs, 3); });
	EXPECT_EQ(module.messages(), (Lines{
		R"(clear_white_list {"Type":["Mac"],"Mac":[]})",
		R"(add_white_list {"Type":["Mac"],"Mac":["AA:BB:CC:DD:EE:01"]})",
		R"(add_white_list {"Type":["Mac"],"Mac":["AA:BB:CC:DD:EE:02"]})",
		R"(add_white_list {"Type":["Mac"],"Mac":["AA:BB:CC:DD:EE:03"]})",
	}));
	// The DEBUG line comes once for the whole list, with its length, not once per entry.
	EXPECT_EQ(count(log, "[lychgate] DEBUG kernel_upd_white_mac:"), 1u) << log;
	EXPECT_EQ(count(log, ": update white (num=3)\n"), 1u) << log;
	EXPECT_EQ(count(log, "ERROR"), 0u) << log;
}

TEST_F(AdapterTest, RefusedAddStillLetsTheNextEntryThrough)
{
	const char *macs[] = {"AA:BB:CC:DD:EE:01", "not-a-mac", "AA:BB:CC:DD:EE:03"};
	std::string log = logged([&] { kernel_upd_white_mac(macs, 3); });
	Lines got = module.messages();
	// One clear and three adds: the refused entry is at index 2 and the entry after it at 3.
	ASSERT_EQ(got.size(), 4u);
	// A find from position 0 that returns 0 is a prefix test; the reason that follows "refused" is
	// left open.
	EXPECT_EQ(got[2].rfind(R"(add_white_list {"Type":["Mac"],"Mac":["not-a-mac"]} -> refused)", 0), 0u) << got[2];
	EXPECT_EQ(got[3], R"(add_white_list {"Type":["Mac"],"Mac":["AA:BB:CC:DD:EE:03"]})");
	EXPECT_EQ(count(log, "[lychgate] ERROR kernel_upd_white_mac:"), 1u) << log;
	EXPECT_EQ(count(log, ": km_portal_add_white_list failed!\n"), 1u) << log;
	// The module's own state confirms the result: the entries on both sides of the refused one are
	// held.
	EXPECT_NE(module.state().find(R"("Mac":	["AA:BB:CC:DD:EE:01", "AA:BB:CC:DD:EE:03"])"), std::string::npos)
		<< module.state();
}

TEST_F(AdapterTest, RefusedClearIsLoggedAndTheAddsStillGo)
{
	ASSERT_EQ(module.ctl("refuse clear_white_list"), 0);
	const char *ips[] = {"10.0.0.1"};
	std::string log = logged([&] { kernel_upd_white_ip(ips, 1); });
	Lines got = module.messages();
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[1], R"(add_white_list {"Type":["Ip"],"Ip":["10.0.0.1"]})");
	EXPECT_EQ(count(log, "[lychgate] ERROR kernel_upd_white_ip:"), 1u) << log;
	EXPECT_EQ(count(log, ": km_portal_clear_white_list failed!\n"), 1u) << log;
}

TEST_F(AdapterTest, UserMessagesCarryTempAndExpireTimeAsEachKindNeeds)
{
	std::string log = logged([] {
		kernel_add_portal_user("10.0.0.5", nullptr, 0);
		kernel_add_portal_user("10.0.0.6", "02:00:00:00:00:06", 3600);
		kernel_add_portal_user_temp("10.0.0.7");
		kernel_del_portal_user("10.0.0.6");
		kernel_clr_portal_users();
	});
	EXPECT_EQ(module.messages(), (Lines{
		R"(add_auth_user {"Ip":"10.0.0.5","Temp":false,"ExpireTime":0})",
		R"(add_auth_user {"Ip":"10.0.0.6","Temp":false,"ExpireTime":3600,"Mac":"02:00:00:00:00:06"})",
		R"(add_auth_user {"Ip":"10.0.0.7","Temp":true})",
		R"(del_auth_user {"Ip":"10.0.0.6","Temp":false})",
		"clear_auth_user",
	}));
	for (const char *line : {
		     "[lychgate] DEBUG kernel_add_portal_user:",
		     ": kernel_add_portal_user ip:10.0.0.5 expire_time 0\n",
		     ": kernel_add_portal_user ip:10.0.0.6 expire_time 3600\n",
		     "[lychgate] DEBUG kernel_clr_portal_users:",
		     ": clear portal users\n",
	     })
		EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
	EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[portal\] DEBUG kernel_add_portal_user_temp:\d+: 10\.0\.0\.7\n)")))
		<< log;
	EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[lychgate\] DEBUG kernel_del_portal_user:\d+: 10\.0\.0\.6\n)")))
		<< log;
	EXPECT_EQ(count(log, "ERROR"), 0u) << log;
}

TEST_F(AdapterTest, RefusedUserRequestsAreLoggedUnderTheirModule)
{
	ASSERT_EQ(module.ctl("refuse add_auth_user 2"), 0);
	ASSERT_EQ(module.ctl("refuse del_auth_user"), 0);
	ASSERT_EQ(module.ctl("refuse clear_auth_user"), 0);
	int added = 0;
	std::string log = logged([&] {
		added = kernel_add_portal_user("10.0.0.5", nullptr, 10);
		kernel_add_portal_user_temp("10.0.0.7");
		kernel_del_portal_user("10.0.0.5");
		kernel_clr_portal_users();
	});
	std::regex add_fail(R"(\[lychgate\] ERROR kernel_add_portal_user:\d+: km_portal_add_auth_user failed!\n)");
	std::regex temp_fail(R"(\[portal\] ERROR kernel_add_portal_user_temp:\d+: km_portal_add_auth_user failed!\n)");
	std::regex del_fail(R"(\[lychgate\] ERROR kernel_del_portal_user:\d+: km_portal_del_auth_user failed!\n)");
	std::regex clr_fail(R"(\[lychgate\] ERROR kernel_clr_portal_users:\d+: km_portal_clear_auth_user failed!\n)");
	for (const std::regex *re : {&add_fail, &temp_fail, &del_fail, &clr_fail})
		EXPECT_TRUE(std::regex_search(log, *re)) << log;
	EXPECT_EQ(added, 1) << "refused";
}

TEST_F(AdapterTest, AnAddAnswersWhetherTheModuleHoldsThePair)
{
	EXPECT_EQ(kernel_add_portal_user("10.0.0.5", "02:00:00:00:00:05", 10), 0);
	EXPECT_EQ(kernel_add_portal_user("10.0.0.6", "not-a-mac", 10), 1);
	module.stop();
	EXPECT_EQ(kernel_add_portal_user("10.0.0.7", "02:00:00:00:00:07", 10), -1) << "no module, no answer";
}

TEST_F(AdapterTest, MessageThatCannotBeMadeIsLoggedUnderItsModuleAndNothingIsSent)
{
	const char *ips[] = {"10.0.0.1"};
	const struct {
		int allocs;	/* the allocation that fails */
		void (*op)(const char *const *);
		const char *line;
	} cases[] = {
		/* object, "Type" array, entries array: any one missing sends not even the clear */
		{0, [](const char *const *e) { kernel_upd_white_ip(e, 1); }, "[lychgate] ERROR kernel_upd_white_ip:"},
		{1, [](const char *const *e) { kernel_upd_white_ip(e, 1); }, "[lychgate] ERROR kernel_upd_white_ip:"},
		{2, [](const char *const *e) { kernel_upd_white_mac(e, 1); }, "[lychgate] ERROR kernel_upd_white_mac:"},
		{0, [](const char *const *e) { kernel_add_portal_user(e[0], nullptr, 5); }, "[lychgate] ERROR kernel_add_portal_user:"},
		{0, [](const char *const *e) { kernel_add_portal_user_temp(e[0]); },
		 "[portal] ERROR kernel_add_portal_user_temp:"},
		{0, [](const char *const *e) { kernel_del_portal_user(e[0]); }, "[lychgate] ERROR kernel_del_portal_user:"},
		{0, [](const char *const *) { kernel_set_portal_global_cfg(600, 30); },
		 "[portal] ERROR kernel_set_portal_global_cfg:"},
	};
	for (const auto &c : cases) {
		std::string log = logged([&] {
			fail_cjson_from(c.allocs);
			c.op(ips);
			restore_cjson();
		});
		EXPECT_TRUE(std::regex_search(log, std::regex(std::regex_replace(c.line, std::regex(R"([\[\]])"), R"(\$&)") +
								 std::string(R"(\d+: Failed to create json\n)"))))
			<< c.line << "\n" << log;
		EXPECT_EQ(count(log, "ERROR"), 1u) << log;
	}
	EXPECT_EQ(module.messages(), Lines{});
}

TEST_F(AdapterTest, SwitchingMakesBothCallsInOrderAlsoWhenTheFirstFails)
{
	// Only the first of the two calls for switching off is refused; the second must still be sent,
	// and the error is logged once.
	ASSERT_EQ(module.ctl("refuse disable"), 0);
	std::string off = logged([] { kernel_enable_portal(0); });
	std::string on = logged([] { kernel_enable_portal(1); });
	EXPECT_EQ(module.messages(), (Lines{
		"disable -> refused: refused on request",
		"accesspoint_auth_disable",
		"enable",
		"accesspoint_auth_enable",
	}));
	EXPECT_TRUE(std::regex_search(off, std::regex(R"(\[portal\] DEBUG kernel_enable_portal:\d+: set portal enable=0\n)")))
		<< off;
	EXPECT_EQ(count(off, "[portal] ERROR kernel_enable_portal:"), 1u) << off;
	EXPECT_EQ(count(off, ": Failed to disable portal @ kernel!\n"), 1u) << off;
	EXPECT_EQ(count(on, "ERROR"), 0u) << on;
	// The refusal did not last into the switch back on: the module ends up enabled.
	EXPECT_NE(module.state().find("\"Enabled\":\ttrue"), std::string::npos);
}

TEST_F(AdapterTest, SwitchFailureOfTheSecondCallSaysEnable)
{
	ASSERT_EQ(module.ctl("refuse accesspoint_auth_enable"), 0);
	// Any value other than 0 is meant to switch on, and 5 shows that it need not be 1. The error
	// text names the direction asked for, not the call that failed.
	std::string log = logged([] { kernel_enable_portal(5); });
	EXPECT_EQ(module.messages(), (Lines{"enable", "accesspoint_auth_enable -> refused: refused on request"}));
	EXPECT_EQ(count(log, ": Failed to enable portal @ kernel!\n"), 1u) << log;
}

TEST_F(AdapterTest, AgingTimeIsSentInTheSameObjectWhenTheExpireTimeFails)
{
	std::string log = logged([] { kernel_set_portal_global_cfg(-1, 30); });
	Lines got = module.messages();
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].rfind(R"(set_expire_time {"ExpireTime":-1,"AgingTime":30} -> refused)", 0), 0u) << got[0];
	EXPECT_EQ(got[1], R"(set_aging_time {"ExpireTime":-1,"AgingTime":30})");
	EXPECT_TRUE(std::regex_search(
		log, std::regex(R"(\[portal\] ERROR kernel_set_portal_global_cfg:\d+: km_portal_set_expire_time failed!\n)")))
		<< log;
	EXPECT_EQ(count(log, "km_portal_set_aging_time failed!"), 0u) << log;
	EXPECT_NE(module.state().find("\"AgingTime\":\t30"), std::string::npos);
}

TEST_F(AdapterTest, RefusedAgingTimeIsLogged)
{
	ASSERT_EQ(module.ctl("refuse set_aging_time"), 0);
	std::string log = logged([] { kernel_set_portal_global_cfg(600, 30); });
	// Only the first message is compared, to show that the expire time went out before the refused
	// request.
	EXPECT_EQ(module.messages()[0], R"(set_expire_time {"ExpireTime":600,"AgingTime":30})");
	EXPECT_TRUE(std::regex_search(
		log, std::regex(R"(\[portal\] ERROR kernel_set_portal_global_cfg:\d+: km_portal_set_aging_time failed!\n)")))
		<< log;
}

TEST_F(AdapterTest, DebugLinesOnlyAtDebugLevelErrorsAlways)
{
	// Both log modules are lowered, since the two operations below log under different ones.
	set_setting("debug.lychgate", "2");
	set_setting("debug.portal", "2");
	ASSERT_EQ(module.ctl("refuse clear_auth_user"), 0);
	std::string log = logged([] {
		kernel_clr_portal_users();
		kernel_enable_portal(1);
	});
	EXPECT_EQ(count(log, "DEBUG"), 0u) << log;
	EXPECT_EQ(count(log, ": km_portal_clear_auth_user failed!\n"), 1u) << log;
}

TEST_F(AdapterTest, JsonTraceShowsEachMessageWhenTheJsonLevelIsAboveTwo)
{
	set_setting("debug.json", "2");
	std::string quiet = logged([] { kernel_del_portal_user("10.0.0.9"); });
	EXPECT_EQ(count(quiet, ">>>>"), 0u) << quiet;

	set_setting("debug.json", "3");
	std::string log = logged([] { kernel_del_portal_user("10.0.0.9"); });
	char head[64];
	snprintf(head, sizeof(head), "%-20.20s: [%s] >>>> [json] ", "kernel_del_portal_user", get_self_pname());
	/* written to a file: no colour codes */
	std::regex layout(std::string(R"((^|\n)\[\d\d-\d\d \d\d:\d\d:\d\d\] \d{4} )") +
			  std::regex_replace(head, std::regex(R"([\[\]])"), R"(\$&)") +
			  "\\{\n\t\"Ip\":\t\"10\\.0\\.0\\.9\",\n\t\"Temp\":\tfalse\n\\} <<<<\n");
	EXPECT_TRUE(std::regex_search(log, layout)) << log;

	std::string both = logged([] { kernel_set_portal_global_cfg(600, 30); });
	EXPECT_EQ(count(both, ">>>>"), 2u) << both;	/* once before each of the two sends */

	/* the white lists are traced under the operation called, as their log lines are */
	const char *ips[] = {"10.0.0.1"};
	std::string lists = logged([&] { kernel_upd_white_ip(ips, 1); });
	snprintf(head, sizeof(head), "%-20.20s: [%s] >>>> [json] {", "kernel_upd_white_ip", get_self_pname());
	EXPECT_EQ(count(lists, head), 2u) << lists;
}

TEST_F(AdapterTest, JsonTraceStartsWithTheLocalTime)
{
	set_setting("debug.json", "3");
	auto stamp = [] {
		time_t now = static_cast<time_t>(get_device_time());
		struct tm tm;
		localtime_r(&now, &tm);
		char text[64];
		snprintf(text, sizeof(text), "[%02d-%02d %02d:%02d:%02d] ", tm.tm_mon + 1,
			 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
		return std::string(text);
	};
	std::string before = stamp();
	std::string log = logged([] { kernel_del_portal_user("10.0.0.9"); });
	std::string after = stamp();
	EXPECT_TRUE(log.find(before) != std::string::npos || log.find(after) != std::string::npos) << before << "\n" << log;
}

TEST_F(AdapterTest, JsonTraceThatCannotBePrintedSaysSo)
{
	set_setting("debug.json", "3");
	cJSON *msg = cJSON_CreateObject();
	std::string log = logged([&] {
		fail_cjson_from(0);
		ptrace_json("some_function", 77, msg);
		restore_cjson();
	});
	cJSON_Delete(msg);
	char tail[128];
	snprintf(tail, sizeof(tail), "0077 %-20.20s: [%s] >>>> [json] [PTRACE_JSON: out of memory] <<<<\n",
		 "some_function", get_self_pname());
	EXPECT_NE(log.find(tail), std::string::npos) << log;
}

TEST_F(AdapterTest, UnreachableModuleIsAFailureNotAHang)
{
	module.stop();
	// The raw call is tried first, then an operation of the adapter, which turns the same failure
	// into a log line.
	EXPECT_NE(km_portal_enable(), 0);
	std::string log = logged([] { kernel_clr_portal_users(); });
	EXPECT_EQ(count(log, ": km_portal_clear_auth_user failed!\n"), 1u) << log;
}

TEST_F(AdapterTest, SilentModuleIsAFailureAfterABoundedWait)
{
	// A stopped process keeps its socket, so the request can be delivered but no answer comes;
	// this differs from a module that is gone.
	ASSERT_EQ(kill(module.pid(), SIGSTOP), 0);
	// Cleared first, so that ETIMEDOUT below can only come from this call.
	errno = 0;
	EXPECT_NE(km_portal_enable(), 0);
	EXPECT_EQ(errno, ETIMEDOUT);
	kill(module.pid(), SIGCONT);
}

TEST_F(AdapterTest, ModuleWithAFullQueueIsAFailureAfterABoundedWait)
{
	/* a module that takes no more: its socket is there but its queue is full */
	module.stop();
	int wedged = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", root.host("/var/run/portal.ctl").c_str());
	// Binding fails if the path still exists, so a socket file left there has to go first.
	unlink(addr.sun_path);
	ASSERT_EQ(bind(wedged, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0) << strerror(errno);
	int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	int queued = 0;
	// MSG_DONTWAIT makes the send return instead of blocking once the queue is full. Nothing reads
	// from the bound socket, so the queue stays full; the limit only keeps the loop finite.
	while (queued < 100000 && sendto(filler, "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&addr),
					 sizeof(addr)) == 1)
		queued++;
	// EAGAIN proves that the loop ended on a full queue and not on some other error.
	ASSERT_EQ(errno, EAGAIN);

	alarm(20);	/* a send that blocks for good ends the test here */
	errno = 0;
	EXPECT_NE(km_portal_enable(), 0);
	EXPECT_EQ(errno, ETIMEDOUT);
	// The pending alarm is cancelled, or it would kill the process during a later test.
	alarm(0);
	close(filler);
	close(wedged);
}

TEST_F(AdapterTest, UnloadedModuleRefusesAndReloadResetsItsState)
{
	kernel_add_portal_user("10.0.0.5", nullptr, 100);
	ASSERT_EQ(module.ctl("unload"), 0);
	EXPECT_NE(km_portal_enable(), 0);
	ASSERT_EQ(module.ctl("load"), 0);
	EXPECT_EQ(module.messages(), (Lines{
		R"(add_auth_user {"Ip":"10.0.0.5","Temp":false,"ExpireTime":100})",
		"-- unload",
		"enable -> refused: module not loaded",
		"-- load",
	}));
	EXPECT_NE(module.state().find("\"Users\":\t[]"), std::string::npos) << module.state();
}

} // namespace
