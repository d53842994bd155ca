// The stand-in's module state: what it takes, what it refuses, when clients age out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "gateway/portald/module.h"

using portald::Module;

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

/* A state dump without its refusals, which a refused request adds to. */
std::string without_refusals(const std::string &dump)
{
	json_ptr s(cJSON_Parse(dump.c_str()), cJSON_Delete);
	cJSON_DeleteItemFromObjectCaseSensitive(s.get(), "Refused");
	char *text = cJSON_PrintUnformatted(s.get());
	std::string out = text ? text : "";
	cJSON_free(text);
	return out;
}

// Runs the module without an enforcer, so these tests see its own bookkeeping alone. They mostly
// read the state back through its JSON dump, and time is whatever number a test passes in.
class ModuleTest : public ::testing::Test {
protected:
	Module m;

	// The caller owns the parsed tree through json_ptr. The time matters for a client's Remaining,
	// which dump works out relative to now.
	json_ptr state(long now = 0) { return json_ptr(cJSON_Parse(m.dump(now, true).c_str()), cJSON_Delete); }

	// Returns one member, or a member of a member, as compact JSON text, so the layout of the dump
	// does not matter. A string would keep its quotes. A missing member gives "", because cJSON
	// passes the null item through and prints nothing for it.
	std::string member(const char *path1, const char *path2 = nullptr, long now = 0)
	{
		json_ptr s = state(now);
		cJSON *item = cJSON_GetObjectItemCaseSensitive(s.get(), path1);
		if (path2)
			item = cJSON_GetObjectItemCaseSensitive(item, path2);
		char *text = cJSON_PrintUnformatted(item);
		std::string out = text ? text : "";
		// The text comes from cJSON's allocator and so goes back through cJSON_free; the tree
		// itself is freed by json_ptr.
		cJSON_free(text);
		return out;
	}
};

TEST_F(ModuleTest, TakesWellFormedRequests)
{
	// apply returns an empty string when it took the request and an error text when it refused it.
	// Operations without arguments get an empty message.
	EXPECT_EQ(m.apply("enable", "", 0), "");
	EXPECT_EQ(m.apply("accesspoint_auth_enable", "", 0), "");
	EXPECT_EQ(m.apply("add_white_list", R"({"Type":["Mac"],"Mac":["AA:BB:CC:DD:EE:01"]})", 0), "");
	EXPECT_EQ(m.apply("add_white_list", R"({"Type":["Url"],"Url":["a.example","b.example"]})", 0), "");
	EXPECT_EQ(m.apply("set_expire_time", R"({"ExpireTime":600,"AgingTime":30})", 0), "");
	EXPECT_EQ(m.apply("add_interface_auth_info",
			  R"({"InterfaceAuthInfo":[{"RedirectPort":4433,"Interface":"Guest","Ip":"192.168.0.9",)"
			  R"("Url":"authManage/webpage_showpic.html?ID=1"}]})", 0), "");
	EXPECT_EQ(member("Enabled"), "true");
	EXPECT_EQ(member("AccessPointAuth"), "true");
	EXPECT_EQ(member("WhiteList", "Mac"), R"(["AA:BB:CC:DD:EE:01"])");
	EXPECT_EQ(member("WhiteList", "Url"), R"(["a.example","b.example"])");
	EXPECT_EQ(member("OnlineTime"), "600");
	EXPECT_EQ(member("AgingTime"), "0");	/* set_expire_time takes only its own member */
	EXPECT_EQ(member("Interfaces"), R"([{"RedirectPort":4433,"Interface":"Guest","Ip":"192.168.0.9",)"
					R"("Url":"authManage/webpage_showpic.html?ID=1"}])");

	// Clearing names its types the way adding does and must bring an array for each, here an empty
	// one. Just the named list is emptied: the two Url entries are still there below.
	EXPECT_EQ(m.apply("clear_white_list", R"({"Type":["Mac"],"Mac":[]})", 0), "");
	EXPECT_EQ(m.apply("clear_interface_auth_info", "", 0), "");
	EXPECT_EQ(member("WhiteList", "Mac"), "[]");
	EXPECT_EQ(member("WhiteList", "Url"), R"(["a.example","b.example"])");
	EXPECT_EQ(member("Interfaces"), "[]");
}

TEST_F(ModuleTest, RefusesMalformedRequestsAndKeepsItsState)
{
	ASSERT_EQ(m.apply("add_white_list", R"({"Type":["Ip"],"Ip":["10.0.0.1"]})", 0), "");
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.5","Temp":false,"ExpireTime":100})", 0), "");
	ASSERT_EQ(m.apply("set_aging_time", R"({"AgingTime":30})", 0), "");
	std::string before = m.dump(0, true);

	const struct {
		const char *op, *message;
	} cases[] = {
		{"explode", ""},
		{"enable", "{}"},
		{"add_white_list", "not json"},
		{"add_white_list", R"(["Ip"])"},
		{"add_white_list", R"({"Type":["Ip"]})"},
		{"add_white_list", R"({"Type":"Ip","Ip":["10.0.0.2"]})"},
		{"add_white_list", R"({"Type":["Ip","Mac"],"Ip":["10.0.0.2"]})"},
		{"add_white_list", R"({"Type":["ip"],"ip":["10.0.0.2"]})"},
		{"add_white_list", R"({"Type":["Ip"],"Ip":["10.0.0.2","10.0.0.300"]})"},
		{"add_white_list", R"({"Type":["Mac"],"Mac":["AA:BB:CC:DD:EE"]})"},
		{"add_white_list", R"({"Type":["Url"],"Url":[""]})"},
		{"clear_white_list", R"({"Type":["Ip"]})"},
		{"add_auth_user", R"({"Ip":"10.0.0.6","Temp":false})"},
		{"add_auth_user", R"({"Ip":"10.0.0.6","Temp":0,"ExpireTime":5})"},
		{"add_auth_user", R"({"Ip":"10.0.0.6","Temp":false,"ExpireTime":-1})"},
		{"add_auth_user", R"({"Ip":"10.0.0.6","Temp":false,"ExpireTime":1.5})"},
		{"add_auth_user", R"({"Ip":"host","Temp":true})"},
		{"del_auth_user", R"({"Ip":"10.0.0.5"})"},
		{"set_expire_time", R"({"AgingTime":5})"},
		{"set_aging_time", R"({"AgingTime":"5"})"},
		{"add_interface_auth_info", R"({"InterfaceAuthInfo":[]})"},
		{"add_interface_auth_info", R"({"InterfaceAuthInfo":[{"RedirectPort":0,"Interface":"a","Ip":"","Url":""}]})"},
		{"add_interface_auth_info",
		 R"({"InterfaceAuthInfo":[{"RedirectPort":4433,"Interface":"a","Ip":"","Url":"u"},)"
		 R"({"RedirectPort":4433,"Interface":"","Ip":"","Url":"u"}]})"},
	};
	for (const auto &c : cases) {
		EXPECT_NE(m.apply(c.op, c.message, 0), "") << c.op << " " << c.message;
		EXPECT_EQ(without_refusals(m.dump(0, true)), without_refusals(before)) << c.op << " " << c.message;
	}
}

// Admitted at 1000 for 100 seconds, the client is still in at 1099 and out at 1100: the end second
// itself no longer belongs to the pass. age both removes the clients that are due and returns
// their addresses, so a caller learns of each one once.
TEST_F(ModuleTest, ClientAgesOutAtItsAccessTime)
{
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.5","Temp":false,"ExpireTime":100})", 1000), "");
	EXPECT_TRUE(m.age(1099).empty());
	EXPECT_EQ(m.age(1100), std::vector<std::string>{"10.0.0.5"});
	EXPECT_EQ(member("Users"), "[]");
}

// An ExpireTime of 0 stands for the online time set before, here 300 seconds, so the pass given at
// 1000 ends at 1300.
TEST_F(ModuleTest, ExpireTimeZeroUsesTheOnlineTime)
{
	ASSERT_EQ(m.apply("set_expire_time", R"({"ExpireTime":300,"AgingTime":0})", 0), "");
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.5","Temp":false,"ExpireTime":0})", 1000), "");
	EXPECT_TRUE(m.age(1299).empty());
	EXPECT_EQ(m.age(1300), std::vector<std::string>{"10.0.0.5"});
}

// With no online time to fall back on, 0 means no end at all: a year later the client is still
// listed, and its Remaining reads -1 instead of a number of seconds.
TEST_F(ModuleTest, ExpireTimeZeroWithoutOnlineTimeNeverAgesOut)
{
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.5","Temp":false,"ExpireTime":0})", 1000), "");
	EXPECT_TRUE(m.age(1000 + 365L * 86400).empty());
	EXPECT_EQ(member("Users"), R"([{"Ip":"10.0.0.5","Mac":"","Temp":false,"ExpireTime":0,"Remaining":-1}])");
}

// A temporary pass needs no ExpireTime in the request; its length is kTempPassSeconds, counted
// from the admission at 1000.
TEST_F(ModuleTest, TemporaryPassLastsItsFixedTime)
{
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.7","Temp":true})", 1000), "");
	EXPECT_TRUE(m.age(1000 + portald::kTempPassSeconds - 1).empty());
	EXPECT_EQ(m.age(1000 + portald::kTempPassSeconds), std::vector<std::string>{"10.0.0.7"});
}

// The second admission must also replace the deadline of the first. If the old one were kept, age
// would throw the client out at the end of the temporary pass, although the new pass runs from
// 1010 to 4610.
TEST_F(ModuleTest, AddingAgainReplacesTheClientsPass)
{
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.7","Temp":true})", 1000), "");
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.7","Temp":false,"ExpireTime":3600})", 1010), "");
	EXPECT_TRUE(m.age(1000 + portald::kTempPassSeconds).empty());
	EXPECT_EQ(member("Users", nullptr, 1010), R"([{"Ip":"10.0.0.7","Mac":"","Temp":false,"ExpireTime":3600,"Remaining":3600}])");
}

TEST_F(ModuleTest, RemovedAndClearedClientsNeverAgeOut)
{
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.5","Temp":false,"ExpireTime":10})", 0), "");
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.6","Temp":false,"ExpireTime":10})", 0), "");
	ASSERT_EQ(m.apply("del_auth_user", R"({"Ip":"10.0.0.5","Temp":false})", 0), "");
	// Both clients were due at 10, but the removed one must not be reported: its deadline has to
	// go together with its entry. The clear below is held to the same rule.
	EXPECT_EQ(m.age(10), std::vector<std::string>{"10.0.0.6"});
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.5","Temp":false,"ExpireTime":10})", 0), "");
	ASSERT_EQ(m.apply("clear_auth_user", "", 0), "");
	EXPECT_TRUE(m.age(10).empty());
}

/* The state lists clients in the order of their first admission, whatever was replaced or removed since. */
TEST_F(ModuleTest, UsersKeepTheOrderOfTheirFirstAdmission)
{
	auto add = [&](const char *ip, int seconds) {
		return m.apply("add_auth_user", std::string(R"({"Ip":")") + ip + R"(","Temp":false,"ExpireTime":)" +
					  std::to_string(seconds) + "}", 0);
	};
	auto ips = [](const Module &mod) {
		std::string out;
		for (const portald::User &u : mod.state().users)
			out += u.ip + " ";
		return out;
	};
	for (const char *ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
		ASSERT_EQ(add(ip, 100), "");
	ASSERT_EQ(add("10.0.0.2", 5), "");	/* replaced in its place */
	ASSERT_EQ(m.apply("del_auth_user", R"({"Ip":"10.0.0.1","Temp":false})", 0), "");
	ASSERT_EQ(add("10.0.0.1", 100), "");	/* admitted anew: last */
	EXPECT_EQ(ips(m), "10.0.0.2 10.0.0.3 10.0.0.4 10.0.0.1 ");
	EXPECT_EQ(m.age(5), std::vector<std::string>{"10.0.0.2"});
	EXPECT_EQ(m.drop("10.0.0.4"), "");
	EXPECT_EQ(m.drop("10.0.0.4"), "no authorised client 10.0.0.4");
	EXPECT_EQ(ips(m), "10.0.0.3 10.0.0.1 ");

	/* a copy finds its own clients, and changing it leaves the original alone */
	Module copy(nullptr, m.state());
	ASSERT_EQ(copy.apply("del_auth_user", R"({"Ip":"10.0.0.3","Temp":false})", 0), "");
	ASSERT_EQ(copy.apply("add_auth_user", R"({"Ip":"10.0.0.1","Temp":true})", 0), "");
	EXPECT_EQ(ips(copy), "10.0.0.1 ");
	EXPECT_TRUE(copy.state().users.find("10.0.0.1")->temp);
	EXPECT_EQ(ips(m), "10.0.0.3 10.0.0.1 ");
	EXPECT_FALSE(m.state().users.find("10.0.0.1")->temp);
}

/* Refuses on request and records what it was asked, as a backend whose kernel says no. */
class Refusing : public portald::Enforcer {
public:
	bool refuse = false;
	std::string keeps;	/* a client whose removal it refuses */
	long seconds = -1;
	std::string old_ip;
	std::string unguardable;	/* an interface entry it cannot guard */
	std::vector<std::string> guarded;	/* the entries of the last settings applied */
	std::string apply_settings(const portald::Settings &s) override
	{
		if (refuse)
			return answer();
		guarded.clear();
		for (const auto *list : {&s.interfaces, &s.kept})
			for (const portald::Interface &i : *list)
				guarded.push_back(i.name);
		return "";
	}
	std::string guards(const portald::Interface &i) override
	{
		return i.name == unguardable ? "no interface carries " + i.name : "";
	}
	std::string apply_white_list(const std::string &, const std::vector<std::string> &) override { return answer(); }
	std::string add_user(portald::User *u, long s, const portald::User *old) override
	{
		seconds = s;
		old_ip = old ? old->ip : "";
		if (!refuse)
			u->mac = "02:00:00:00:00:01";
		return answer();
	}
	std::string remove_users(const std::vector<portald::User> &gone, bool) override
	{
		for (const portald::User &u : gone)
			if (u.ip == keeps)
				return "kernel keeps " + keeps;
		return answer();
	}

private:
	// Follows the convention of Module::apply, where an empty text means success. The test expects
	// this very text back from apply.
	std::string answer() const { return refuse ? "kernel says no" : ""; }
};

TEST(ModuleEnforcer, ARefusalLeavesTheStateAsItWas)
{
	Refusing kernel;
	Module m(&kernel);
	ASSERT_EQ(m.apply("set_expire_time", R"({"ExpireTime":600,"AgingTime":0})", 0), "");
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.5","Temp":false,"ExpireTime":0})", 0), "");
	EXPECT_EQ(kernel.seconds, 600);	/* 0 takes the online time */
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.5","Temp":true})", 0), "");
	EXPECT_EQ(kernel.seconds, portald::kTempPassSeconds);
	EXPECT_EQ(kernel.old_ip, "10.0.0.5");
	const std::string before = m.dump(0, true);
	EXPECT_NE(before.find("\"Mac\":\t\"02:00:00:00:00:01\""), std::string::npos) << before;

	kernel.refuse = true;
	const char *requests[][2] = {
		{"enable", ""},
		{"accesspoint_auth_enable", ""},
		{"add_white_list", R"({"Type":["Ip"],"Ip":["10.0.0.9"]})"},
		{"clear_white_list", R"({"Type":["Url"],"Url":[]})"},
		{"add_auth_user", R"({"Ip":"10.0.0.6","Temp":false,"ExpireTime":5})"},
		{"add_auth_user", R"({"Ip":"10.0.0.5","Temp":false,"ExpireTime":5})"},
		{"del_auth_user", R"({"Ip":"10.0.0.5","Temp":false})"},
		{"clear_auth_user", ""},
		{"set_aging_time", R"({"ExpireTime":0,"AgingTime":30})"},
		{"add_interface_auth_info", R"({"InterfaceAuthInfo":[{"RedirectPort":4433,"Interface":"vlan10","Ip":"","Url":""}]})"},
		{"clear_interface_auth_info", ""},
	};
	for (const auto &r : requests) {
		EXPECT_EQ(m.apply(r[0], r[1], 0), "kernel says no") << r[0];
		EXPECT_EQ(without_refusals(m.dump(0, true)), without_refusals(before)) << r[0];
	}
}

std::string interfaces(const std::vector<std::string> &names)
{
	std::string entries;
	for (const std::string &n : names)
		entries += std::string(entries.empty() ? "" : ",") + R"({"RedirectPort":4433,"Interface":")" + n +
			   R"(","Ip":"192.168.0.2","Url":"u"})";
	return R"({"InterfaceAuthInfo":[)" + entries + "]}";
}

std::string names_in(const std::string &dump, const char *list)
{
	json_ptr s(cJSON_Parse(dump.c_str()), cJSON_Delete);
	std::string out;
	const cJSON *e;
	cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(s.get(), list))
		out += std::string(out.empty() ? "" : " ") + cJSON_GetObjectItemCaseSensitive(e, "Interface")->valuestring;
	return out;
}

/*
 * A rebuild of the interfaces that meets a refusal keeps guarding what was
 * guarded before it, holds what it can read of the refused message, and
 * shows the refusals; a clean rebuild leaves only what it names.
 */
TEST(ModuleEnforcer, ARefusedInterfaceMessageKeepsThePreviousGuard)
{
	Refusing kernel;
	kernel.unguardable = "Hotel Guest WiFi";
	Module m(&kernel);
	ASSERT_EQ(m.apply("add_interface_auth_info", interfaces({"vlan10", "vlan11"}), 0), "");

	struct Step {
		const char *what;
		std::string message;	/* "" : refused before it reached the module */
		bool refused;
		const char *in_force, *kept, *refusals;
	} steps[] = {
		{"an SSID nothing carries", interfaces({"vlan10", "Hotel Guest WiFi"}), true, "vlan10 Hotel Guest WiFi",
		 "vlan11", "Hotel Guest WiFi"},
		{"a malformed message", R"({"InterfaceAuthInfo":[{"RedirectPort":4433,"Interface":"vlan12","Ip":"1.2.3.4 evil.te","Url":""}]})",
		 true, "", "vlan10 Hotel Guest WiFi vlan11", ""},
		{"a message refused on request", "", true, "", "vlan10 Hotel Guest WiFi vlan11", ""},
		{"a clean rebuild", interfaces({"vlan12"}), false, "vlan12", "", ""},
	};
	for (const Step &st : steps) {
		ASSERT_EQ(m.apply("clear_interface_auth_info", "", 0), "") << st.what;
		EXPECT_EQ(names_in(m.dump(0, true), "Refused"), "") << st.what;
		if (st.message.empty()) {
			m.refused("add_interface_auth_info", "refused on request");
		} else {
			EXPECT_EQ(m.apply("add_interface_auth_info", st.message, 0).empty(), !st.refused) << st.what;
		}
		const std::string dump = m.dump(0, true);
		EXPECT_EQ(names_in(dump, "Interfaces"), st.in_force) << st.what;
		EXPECT_EQ(names_in(dump, "KeptInterfaces"), st.kept) << st.what;
		EXPECT_EQ(names_in(dump, "Refused"), st.refusals) << st.what;
		if (st.refused) {
			EXPECT_NE(dump.find("\"Reason\":"), std::string::npos) << dump;
		}
		std::string guarded;
		for (const std::string &g : kernel.guarded)
			guarded += std::string(guarded.empty() ? "" : " ") + g;
		EXPECT_EQ(guarded, std::string(st.in_force) + (st.in_force[0] && st.kept[0] ? " " : "") + st.kept) << st.what;
	}
}

/* A client leaves the state, and is reported gone, only once the kernel let it go. */
TEST(ModuleEnforcer, AgeAndDropKeepWhatTheKernelKeeps)
{
	Refusing kernel;
	Module m(&kernel);
	for (const char *ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
		ASSERT_EQ(m.apply("add_auth_user", std::string(R"({"Ip":")") + ip + R"(","Temp":false,"ExpireTime":10})", 0), "");
	kernel.keeps = "10.0.0.2";
	EXPECT_EQ(m.age(10), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"})) << "the others still go";
	ASSERT_NE(m.state().users.find("10.0.0.2"), nullptr);
	EXPECT_TRUE(m.age(10).empty()) << "tried again a second later, not at once";
	EXPECT_TRUE(m.age(11).empty());
	EXPECT_EQ(m.drop("10.0.0.2"), "kernel keeps 10.0.0.2");
	EXPECT_NE(m.state().users.find("10.0.0.2"), nullptr);

	kernel.keeps.clear();
	EXPECT_EQ(m.age(12), std::vector<std::string>{"10.0.0.2"});
	EXPECT_TRUE(m.state().users.empty());
}

/* A login's MAC is kept as asked, and a malformed one refused. */
TEST_F(ModuleTest, AnAddMayNameThePairsMac)
{
	ASSERT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.5","Temp":false,"ExpireTime":0,"Mac":"02:00:00:00:00:0A"})", 0),
		  "");
	EXPECT_EQ(m.state().users.find("10.0.0.5")->mac, "02:00:00:00:00:0A");
	EXPECT_EQ(m.apply("add_auth_user", R"({"Ip":"10.0.0.6","Temp":false,"ExpireTime":0,"Mac":"02:00"})", 0),
		  "bad \"Mac\"");
	EXPECT_EQ(m.state().users.find("10.0.0.6"), nullptr);
}

} // namespace
