/*
 * Checks the hosts file that add_dns_redirect_rule() and del_dns_redirect_rule() keep for dnsmasq,
 * and when dnsmasq is signalled. Each accepted rule is one line, the address before the name.
 * Refused input returns -1 and leaves the file unchanged, which the tests confirm by reading it
 * after the calls.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <string>

#include "device.h"
#include "sysutil.h"

namespace {

class DnsRedirect : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;

	std::string hosts() const { return root.read_file("/var/dnsmasq/portal.hosts"); }
};

struct Rule {
	const char *name, *address;
	bool valid;
};

TEST_F(DnsRedirect, OnlyDnsNamesAndDottedAddressesAreWritten)
{
	const Rule rules[] = {
		{"portal.lan", "192.168.0.2", true},
		{"Login-2.Portal.LAN", "10.0.0.1", true},
		{"", "192.168.0.2", false},
		{"a b", "192.168.0.2", false},
		{"x;reboot", "192.168.0.2", false},
		{"name\n10.9.9.9 other", "192.168.0.2", false},
		{".lan", "192.168.0.2", false},
		{"a..lan", "192.168.0.2", false},
		{"portal.lan", "192.168.0.256", false},
		{"portal.lan", "192.168.0", false},
		{"portal.lan", "192.168.0.2 other.lan", false},
	};
	// Grows by one line per accepted rule. The first rule is valid, so the file exists by the time
	// hosts() first reads it.
	std::string expected;
	for (const Rule &r : rules) {
		EXPECT_EQ(add_dns_redirect_rule(r.name, r.address), r.valid ? 0 : -1) << r.name << " " << r.address;
		if (r.valid)
			expected += std::string(r.address) + " " + r.name + "\n";
		EXPECT_EQ(hosts(), expected) << r.name << " " << r.address;
	}
	EXPECT_EQ(del_dns_redirect_rule("x;reboot"), -1);
	EXPECT_EQ(add_dns_redirect_rule(nullptr, "10.0.0.1"), -1);
	EXPECT_EQ(del_dns_redirect_rule(nullptr), -1);
}

TEST_F(DnsRedirect, AddReplacesTheNamesEntryAndDeleteRemovesOnlyIt)
{
	root.write_file("/var/dnsmasq/portal.hosts", "10.9.9.9 other.lan\n10.0.0.1 portal.lan\n");
	EXPECT_EQ(add_dns_redirect_rule("portal.lan", "10.0.0.2"), 0);
	EXPECT_EQ(hosts(), "10.9.9.9 other.lan\n10.0.0.2 portal.lan\n");
	EXPECT_EQ(del_dns_redirect_rule("portal.lan"), 0);
	// Deleting a name that has no entry succeeds as well, so callers need not look it up first.
	EXPECT_EQ(del_dns_redirect_rule("portal.lan"), 0);
	EXPECT_EQ(hosts(), "10.9.9.9 other.lan\n");
	EXPECT_FALSE(root.exists("/var/dnsmasq/portal.hosts.new"));
}

// Lives at namespace scope because a lambda used as a signal handler cannot capture. Without that
// handler, a SIGHUP would by default end the test process.
int hangups;

TEST_F(DnsRedirect, StalePidFileNamingAnotherProgramGetsNoSignal)
{
	// This test's own pid: not dnsmasq, so it must not be told to reload.
	signal(SIGHUP, [](int) { hangups++; });
	root.write_file("/var/dnsmasq/dnsmasq.pid", std::to_string(getpid()) + "\n");
	// Withholding the signal is no error: the rule is still written and the call returns 0.
	EXPECT_EQ(add_dns_redirect_rule("portal.lan", "10.0.0.2"), 0);
	EXPECT_EQ(hangups, 0);
	EXPECT_EQ(hosts(), "10.0.0.2 portal.lan\n");
}

} // namespace
