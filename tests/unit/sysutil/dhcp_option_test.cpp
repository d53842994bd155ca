#include <gtest/gtest.h>

#include <string>

#include "device.h"
#include "sysutil.h"

namespace {

class DhcpOption : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;

	std::string opts() const
	{
		return root.exists("/var/dnsmasq/portal.opts") ? root.read_file("/var/dnsmasq/portal.opts") : "(none)";
	}
};

TEST_F(DhcpOption, OnlyTextDnsmasqTakesAsItIsReplacesTheOption)
{
	const std::string longest = "https://" + std::string(255 - 8, 'a');
	struct Case {
		std::string uri;
		bool valid;
	} cases[] = {
		{"https://portal.lan/captive-portal/api", true},
		{"urn:ietf:params:capport:unrestricted", true},
		{longest, true},
		{longest + "a", false},
		{"", false},
		{"https://portal.lan/a b", false},
		{"https://portal.lan/\"\ndhcp-option=3,10.9.9.9", false},
		{"https://portal.lan/a\\x", false},
		{"https://portal.lan/\xc3\xa9", false},
	};
	std::string expected = "(none)";
	for (const Case &c : cases) {
		EXPECT_EQ(set_dhcp_captive_portal(c.uri.c_str()), c.valid ? 0 : -1) << c.uri;
		if (c.valid)
			expected = "114,\"" + c.uri + "\"\noption6:103,\"" + c.uri + "\"\n";
		EXPECT_EQ(opts(), expected) << c.uri;
	}
	EXPECT_EQ(set_dhcp_captive_portal(nullptr), 0);
	EXPECT_EQ(opts(), "");
	EXPECT_FALSE(root.exists("/var/dnsmasq/portal.opts.new"));
}

} // namespace
