// Every tool answers --help with its usage on standard output and status 0.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "device.h"

namespace {

struct Tool {
	std::string path;
	// Only a prefix, so a tool may add options to its usage without breaking this test.
	std::string usage;	// how the usage begins
};

// gtest finds this by argument-dependent lookup and names a failing parameter by its command,
// instead of dumping the bytes of the struct.
void PrintTo(const Tool &t, std::ostream *os) { *os << t.path; }

class Help : public ::testing::TestWithParam<Tool> {};

TEST_P(Help, PrintsTheUsageAndSucceeds)
{
	const Tool &t = GetParam();
	std::string out;
	testsupport::DeviceRoot root;	// a stand-in that ignored --help would start in it
	// A tool that hangs is ended after 5 seconds and timeout then exits with 124, which fails the
	// check. Standard error is dropped, so a usage printed there leaves out empty and fails the
	// next one.
	EXPECT_EQ(testsupport::run_cmd("timeout 5 " + t.path + " --help 2>/dev/null", &out), 0) << t.path;
	// An output shorter than the prefix compares unequal, so an empty one fails here without an
	// exception.
	EXPECT_EQ(out.compare(0, t.usage.size(), t.usage), 0) << out;
}

const std::string bin = testsupport::bin_dir() + "/";
const std::string scripts = testsupport::source_dir() + "/scripts/";
const std::string sims = testsupport::source_dir() + "/sim/";

INSTANTIATE_TEST_SUITE_P(Tools, Help, ::testing::Values(
	Tool{bin + "cfm", "usage: cfm "},
	Tool{bin + "portalctl", "usage: portalctl "},
	Tool{bin + "settings-ref", "usage: settings-ref "},
	Tool{bin + "lgctl", "usage: lgctl "},
	Tool{bin + "bus-echo", "usage: "},
	Tool{bin + "ate-station", "usage: ate-station "},
	Tool{bin + "art-sim", "usage: art-sim"},
	Tool{bin + "art-ctl", "usage: art-ctl "},
	Tool{bin + "board-sim", "usage: board-sim "},
	Tool{bin + "board-ctl", "usage: board-ctl "},
	Tool{bin + "websrv", "usage: websrv "},
	Tool{bin + "sta-lease", "usage: sta-lease "},
	Tool{bin + "http-hold", "usage: http-hold "},
	Tool{"/usr/bin/python3 " + sims + "smsgw/smsgw.py", "usage: smsgw.py "},
	Tool{"/usr/bin/python3 " + sims + "smtp/smtp_server.py", "usage: smtp_server.py "},
	Tool{bin + "portald", "usage: portald "},
	Tool{bin + "modtools/insmod", "usage: insmod "},
	Tool{bin + "modtools/rmmod", "usage: rmmod "},
	Tool{scripts + "run", "usage: scripts/run "},
	Tool{scripts + "netns-run", "usage: netns-run "},
	Tool{scripts + "internet", "usage: internet "},
	Tool{scripts + "broker-conf", "usage: broker-conf "},
	Tool{scripts + "broker-bridge-conf", "usage: broker-bridge-conf "},
	Tool{scripts + "dnsmasq-conf", "usage: dnsmasq-conf "},
	Tool{scripts + "device-layout", "usage: device-layout "},
	Tool{scripts + "deb-pack", "usage: deb-pack "},
	Tool{testsupport::source_dir() + "/debian/device-setup", "usage: device-setup "},
	Tool{scripts + "test-ca", "usage: test-ca "},
	Tool{scripts + "guest-dhcp", "usage: guest-dhcp "},
	Tool{testsupport::source_dir() + "/tests/support/udhcpc-record", "usage: udhcpc-record "},
	Tool{scripts + "bootstrap", "usage: bootstrap "},
	Tool{scripts + "bootstrap-cross", "usage: bootstrap-cross "},
	Tool{scripts + "fuzz", "usage: scripts/fuzz "},
	Tool{scripts + "ctest-brief", "usage: scripts/ctest-brief "},
	Tool{bin + "scale_bench", "usage: scale_bench "},
	Tool{bin + "scale_pass", "usage: scale_pass "},
	Tool{testsupport::source_dir() + "/bench/scale/run.sh", "usage: bench/scale/run.sh "},
	Tool{bin + "portal_soak", "usage: portal_soak "},
	Tool{bin + "ate_soak", "usage: ate_soak "},
	Tool{testsupport::source_dir() + "/soak/run.sh", "usage: soak/run.sh "}),
	[](const ::testing::TestParamInfo<Tool> &p) {
		size_t slash = p.param.path.rfind('/');
		// run.sh of several folders: named by its folder
		if (p.param.path.compare(slash + 1, std::string::npos, "run.sh") == 0)
			slash = p.param.path.rfind('/', slash - 1);
		std::string name = p.param.path.substr(slash + 1);
		for (char &c : name)
			if (!isalnum(static_cast<unsigned char>(c)))
				c = '_';
		return name;
	});

} // namespace
