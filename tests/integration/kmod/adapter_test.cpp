// The daemon's control messages as the portal-module stand-in receives them,
// and the log lines the daemon writes beside them.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "km_portal.h"
#include "lychgate/adapter.h"
#include "prod_common_debug.h"
#include "standin.h"

using kmodtest::set_setting;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Lines = std::vector<std::string>;

namespace {

class AdapterTest : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	kmodtest::StandIn module{root};

	void SetUp() override
	{
		set_setting("debug.lychgate", "3");
		set_setting("debug.portal", "3");
		module.start();
	}

	/* Runs `fn` and returns what it logged. */
	template <typename Fn>
	static std::string logged(Fn fn)
	{
		CaptureStdout();
		fn();
		return GetCapturedStdout();
	}

	static size_t count(const std::string &text, const std::string &what)
	{
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	}
};

TEST_F(AdapterTest, IpListWithNoEntriesSendsOnlyTheClear)
{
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
	EXPECT_EQ(count(log, "[lychgate] DEBUG kernel_upd_white_mac:"), 1u) << log;
	EXPECT_EQ(count(log, ": update white (num=3)\n"), 1u) << log;
	EXPECT_EQ(count(log, "ERROR"), 0u) << log;
}

TEST_F(AdapterTest, RefusedAddStillLetsTheNextEntryThrough)
{
	const char *macs[] = {"AA:BB:CC:DD:EE:01", "not-a-mac", "AA:BB:CC:DD:EE:03"};
	std::string log = logged([&] { kernel_upd_white_mac(macs, 3); });
	Lines got = module.messages();
	ASSERT_EQ(got.size(), 4u);
	EXPECT_EQ(got[2].rfind(R"(add_white_list {"Type":["Mac"],"Mac":["not-a-mac"]} -> refused)", 0), 0u) << got[2];
	EXPECT_EQ(got[3], R"(add_white_list {"Type":["Mac"],"Mac":["AA:BB:CC:DD:EE:03"]})");
	EXPECT_EQ(count(log, "[lychgate] ERROR kernel_upd_white_mac:"), 1u) << log;
	EXPECT_EQ(count(log, ": km_portal_add_white_list failed!\n"), 1u) << log;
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
		kernel_add_portal_user("10.0.0.5", 0);
		kernel_add_portal_user("10.0.0.6", 3600);
		kernel_add_portal_user_temp("10.0.0.7");
		kernel_del_portal_user("10.0.0.6");
		kernel_clr_portal_users();
	});
	EXPECT_EQ(module.messages(), (Lines{
		R"(add_auth_user {"Ip":"10.0.0.5","Temp":false,"ExpireTime":0})",
		R"(add_auth_user {"Ip":"10.0.0.6","Temp":false,"ExpireTime":3600})",
		R"(add_auth_user {"Ip":"10.0.0.7","Temp":true})",
		R"(del_auth_user {"Ip":"10.0.0.6","Temp":false})",
		"clear_auth_user",
	}));
	for (const char *line : {
		     "[lychgate] DEBUG kernel_add_portal_user:",
		     ": kernel_add_portal_user ip:10.0.0.5 expire_time 0\n",
		     ": kernel_add_portal_user ip:10.0.0.6 expire_time 3600\n",
		     "[portal] DEBUG kernel_add_portal_user_temp:",
		     "[lychgate] DEBUG kernel_del_portal_user:",
		     "[lychgate] DEBUG kernel_clr_portal_users:",
		     ": clear portal users\n",
	     })
		EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
	EXPECT_EQ(count(log, "ERROR"), 0u) << log;
}

TEST_F(AdapterTest, RefusedUserRequestsAreLoggedUnderTheirModule)
{
	ASSERT_EQ(module.ctl("refuse add_auth_user 2"), 0);
	ASSERT_EQ(module.ctl("refuse del_auth_user"), 0);
	ASSERT_EQ(module.ctl("refuse clear_auth_user"), 0);
	std::string log = logged([] {
		kernel_add_portal_user("10.0.0.5", 10);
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
}

TEST_F(AdapterTest, SwitchingMakesBothCallsInOrderAlsoWhenTheFirstFails)
{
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
	EXPECT_NE(module.state().find("\"Enabled\":\ttrue"), std::string::npos);
}

TEST_F(AdapterTest, SwitchFailureOfTheSecondCallSaysEnable)
{
	ASSERT_EQ(module.ctl("refuse accesspoint_auth_enable"), 0);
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
	EXPECT_EQ(module.messages()[0], R"(set_expire_time {"ExpireTime":600,"AgingTime":30})");
	EXPECT_TRUE(std::regex_search(
		log, std::regex(R"(\[portal\] ERROR kernel_set_portal_global_cfg:\d+: km_portal_set_aging_time failed!\n)")))
		<< log;
}

TEST_F(AdapterTest, DebugLinesOnlyAtDebugLevelErrorsAlways)
{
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
	std::regex layout(std::string(R"(\x1b\[0m\[\d\d-\d\d \d\d:\d\d:\d\d\] \x1b\[0m\x1b\[1;40;35m\d{4} )") +
			  std::regex_replace(head, std::regex(R"([\[\]])"), R"(\$&)") +
			  "\\{\n\t\"Ip\":\t\"10\\.0\\.0\\.9\",\n\t\"Temp\":\tfalse\n\\} <<<<\x1b\\[0m\n");
	EXPECT_TRUE(std::regex_search(log, layout)) << log;

	std::string both = logged([] { kernel_set_portal_global_cfg(600, 30); });
	EXPECT_EQ(count(both, ">>>>"), 2u) << both;	/* once before each of the two sends */
}

TEST_F(AdapterTest, UnreachableModuleIsAFailureNotAHang)
{
	module.stop();
	EXPECT_NE(km_portal_enable(), 0);
	std::string log = logged([] { kernel_clr_portal_users(); });
	EXPECT_EQ(count(log, ": km_portal_clear_auth_user failed!\n"), 1u) << log;
}

TEST_F(AdapterTest, SilentModuleIsAFailureAfterABoundedWait)
{
	ASSERT_EQ(kill(module.pid(), SIGSTOP), 0);
	errno = 0;
	EXPECT_NE(km_portal_enable(), 0);
	EXPECT_EQ(errno, ETIMEDOUT);
	kill(module.pid(), SIGCONT);
}

TEST_F(AdapterTest, UnloadedModuleRefusesAndReloadResetsItsState)
{
	kernel_add_portal_user("10.0.0.5", 100);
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
