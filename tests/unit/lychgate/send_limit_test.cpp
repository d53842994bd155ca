// The caps on codes sent: per address in any hour, per device in any minute,
// to the second at both window edges.
#include <gtest/gtest.h>

#include <string>

#include "cfm.h"
#include "device.h"
#include "lychgate/codes/send_limit.h"

namespace {

TEST(SendLimit, AddressCapHoldsForAnHourToTheSecond)
{
	send_limiter limiter;
	const send_caps_t caps{2, 100};
	EXPECT_EQ(limiter.take("a", 1000, caps), SEND_ALLOWED);
	EXPECT_EQ(limiter.take("a", 1500, caps), SEND_ALLOWED);
	EXPECT_EQ(limiter.take("b", 1500, caps), SEND_ALLOWED) << "another address has caps of its own";
	const struct {
		long at;
		send_verdict_t verdict;
	} steps[] = {
		{1501, SEND_ADDRESS_CAPPED},
		{4599, SEND_ADDRESS_CAPPED},	// the first send is 3599 s old
		{4600, SEND_ALLOWED},		// an hour old: it no longer counts
		{4601, SEND_ADDRESS_CAPPED},	// the refusals counted nothing, the send at 4600 did
		{5100, SEND_ALLOWED},
	};
	for (const auto &s : steps)
		EXPECT_EQ(limiter.take("a", s.at, caps), s.verdict) << "at " << s.at;
}

TEST(SendLimit, DeviceCapHoldsForAMinuteToTheSecond)
{
	send_limiter limiter;
	const send_caps_t caps{100, 3};
	for (const char *addr : {"a", "b", "c"})
		EXPECT_EQ(limiter.take(addr, 100, caps), SEND_ALLOWED) << addr;
	EXPECT_EQ(limiter.take("d", 159, caps), SEND_DEVICE_CAPPED);
	EXPECT_EQ(limiter.take("a", 159, caps), SEND_DEVICE_CAPPED);
	EXPECT_EQ(limiter.take("d", 160, caps), SEND_ALLOWED);
	// "d" was refused at 159 without being counted: its own cap is untouched.
	const send_caps_t one_each{1, 100};
	EXPECT_EQ(limiter.take("e", 161, one_each), SEND_ALLOWED);
	EXPECT_EQ(limiter.take("e", 162, one_each), SEND_ADDRESS_CAPPED) << "the address cap is checked first";
}

TEST(SendLimit, AddressesOfAnHourAgoAreForgotten)
{
	send_limiter limiter;
	const send_caps_t caps{1, 100000};
	for (int i = 0; i < 1000; i++)
		ASSERT_EQ(limiter.take("addr" + std::to_string(i), i / 100, caps), SEND_ALLOWED);
	// An hour later every one may have a code again, and none is refused by an old count.
	for (int i = 0; i < 1000; i++)
		ASSERT_EQ(limiter.take("addr" + std::to_string(i), 3600 + 10, caps), SEND_ALLOWED) << i;
	EXPECT_EQ(limiter.take("addr7", 3600 + 11, caps), SEND_ADDRESS_CAPPED);
}

TEST(SendLimit, CapsFromSettingsWithDefaults)
{
	testsupport::DeviceRoot root;
	const struct {
		const char *value;	/* nullptr: unset */
		int cap;
	} cases[] = {
		{nullptr, 5}, {"1", 1}, {"12", 12}, {"100000", 100000}, {"0", 5}, {"-3", 5}, {"100001", 5}, {"lots", 5},
	};
	for (const auto &c : cases) {
		if (c.value)
			prod_cfm_set_val("sms.limit.number", c.value);
		send_caps_t caps = send_caps_from("sms.limit.number", "sms.limit.device");
		EXPECT_EQ(caps.per_address_hour, c.cap) << (c.value ? c.value : "unset");
		EXPECT_EQ(caps.per_device_minute, 20);
	}
}

} // namespace
