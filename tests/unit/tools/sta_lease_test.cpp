// sta-lease as dnsmasq runs it: each lease event leaves the station's row as
// the portal reads it, and what is not a lease changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "device.h"

namespace {

class StaLease : public ::testing::Test {
protected:
	// gtest builds a new fixture for each test, so each test works in a DeviceRoot of its own.
	testsupport::DeviceRoot root;

	int run(const std::string &args) const
	{
		return testsupport::run_cmd(testsupport::bin_dir() + "/sta-lease " + args + " 2>/dev/null");
	}

	// The rows as sqlite3 prints them, columns split by "|" and sorted by MAC so that the text can
	// be compared whole. Errors of sqlite3 are merged into the text, so a failed query shows up in
	// the comparison instead of passing for an empty table.
	std::string stations() const
	{
		std::string out;
		testsupport::run_cmd("sqlite3 " + root.host("/var/mesh.db") +
					     " 'SELECT mac, ip, hostname, \"freq band\" FROM \"mesh-sta\" ORDER BY mac' 2>&1",
				     &out);
		return out;
	}
};

TEST_F(StaLease, ALeaseAddedRenewedAndEndedIsTheWiredStationsRow)
{
	ASSERT_EQ(run("add 02:00:00:00:10:0a 192.168.0.150 laptop"), 0);
	ASSERT_EQ(run("add 02:00:00:00:10:0b 192.168.0.151"), 0);
	// The second lease came without a host name, which leaves an empty column between the bars.
	EXPECT_EQ(stations(), "02:00:00:00:10:0a|192.168.0.150|laptop|0\n02:00:00:00:10:0b|192.168.0.151||0\n");

	// A renewal with another address keeps one row for the MAC.
	ASSERT_EQ(run("old 02:00:00:00:10:0a 192.168.0.160 laptop"), 0);
	EXPECT_EQ(stations(), "02:00:00:00:10:0a|192.168.0.160|laptop|0\n02:00:00:00:10:0b|192.168.0.151||0\n");

	// The end of a lease needs no host name, and the other station's row must survive it.
	ASSERT_EQ(run("del 02:00:00:00:10:0a 192.168.0.160"), 0);
	EXPECT_EQ(stations(), "02:00:00:00:10:0b|192.168.0.151||0\n");
}

TEST_F(StaLease, BadArgumentsAreRefusedAndOtherEventsIgnored)
{
	// A row is stored first, so that "nothing changed" is compared with a table that has content.
	// The refused adds name another MAC, so one let through would show as a second row.
	ASSERT_EQ(run("add 02:00:00:00:10:0b 192.168.0.151"), 0);
	const std::string before = stations();
	// Status 2 is a refusal, 0 an event that is accepted but stores nothing. An unknown word such
	// as "bound" is refused, while init, tftp and arp-add must exit with 0 even though they are no
	// leases.
	struct Case {
		const char *args;
		int status;
	} cases[] = {
		{"", 2},
		{"add", 2},
		{"add 02:00:00:00:10:0a", 2},
		{"add 02:00:00:00:10:0a 192.168.0.300", 2},
		{"add 02:00:00:00:10:0a 192.168.0.1.2", 2},
		{"add 02:00:00:00:10 192.168.0.150", 2},
		{"add 02:00:00:00:10:0a:ff 192.168.0.150", 2},
		{"add 02:00:00:00:10:0a 192.168.0.150 host extra", 2},
		{"bound 02:00:00:00:10:0a 192.168.0.150", 2},
		{"init", 0},
		{"tftp 1024 192.168.0.150 /file", 0},
		{"arp-add 02:00:00:00:10:0a 192.168.0.150", 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(run(c.args), c.status) << c.args;
	EXPECT_EQ(stations(), before);
}

} // namespace
