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

} // namespace
