// What a cache of the settings relies on: the store's generation moves with
// every change, by this process or another, and stays while nothing changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cfm.h"
#include "cfm_cli.h"
#include "device.h"
#include "platform/cfm/cfm_store.h"

namespace {

std::string get_value(const char *key)
{
	char buf[256] = "<unset>";
	GetValue(key, buf);
	return buf;
}

TEST(CfmGeneration, MovesWithEachChangeAndOnlyThen)
{
	testsupport::DeviceRoot root;
	std::unique_ptr<testsupport::DeviceRoot> other_root;
	cfm::Store &store = cfm::settings();
	struct {
		const char *what;
		std::function<void()> change;
	} changes[] = {
		{"set here", [] { prod_cfm_set_val("k", "a"); }},
		{"committed here", [] { prod_cfm_commit(); }},
		{"committed by another process", [] { cfmtest::cfm({"set", "k", "b"}); }},
		{"another key committed by another process", [] { cfmtest::cfm({"set", "j", "x"}); }},
		{"removed by another process", [] { cfmtest::cfm({"unset", "k"}); }},
		{"another device root", [&] { other_root = std::make_unique<testsupport::DeviceRoot>(); }},
		{"committed by another process in the new root", [] { cfmtest::cfm({"set", "k", "c"}); }},
	};
	for (const auto &c : changes) {
		get_value("k");
		uint64_t before = store.generation();
		get_value("k");
		get_value("j");
		EXPECT_EQ(store.generation(), before) << "reads before: " << c.what;
		c.change();
		EXPECT_NE(store.generation(), before) << c.what;
	}
	EXPECT_EQ(get_value("k"), "c");
}

/* A folder made anew has a lock file of its own: once a read saw that, the commits counted there move it. */
TEST(CfmGeneration, FollowsTheCommitsOfAFolderMadeAnew)
{
	testsupport::DeviceRoot root;
	cfm::Store &store = cfm::settings();
	ASSERT_EQ(cfmtest::cfm({"set", "k", "a"}), 0);
	EXPECT_EQ(get_value("k"), "a");
	store.generation();
	ASSERT_EQ(testsupport::run_cmd("rm -r '" + root.host("/cfg") + "' && mkdir '" + root.host("/cfg") + "'"), 0);
	ASSERT_EQ(cfmtest::cfm({"set", "k", "b"}), 0);
	EXPECT_EQ(get_value("k"), "b");
	for (const char *value : {"c", "d"}) {
		uint64_t before = store.generation();
		ASSERT_EQ(cfmtest::cfm({"set", "k", value}), 0);
		EXPECT_NE(store.generation(), before) << value;
	}
	/* and this process's own commits are counted where the others look (the word at the lock file's start) */
	ASSERT_EQ(prod_cfm_set_val("k", "e"), 0);
	ASSERT_EQ(prod_cfm_commit(), 0);
	std::string count;
	ASSERT_EQ(testsupport::run_cmd("od -An -tu4 -N4 '" + root.host("/cfg/settings.cfm.lock") + "'", &count), 0);
	EXPECT_EQ(std::stoul(count), 4u) << "b, c, d and e";
}

} // namespace
