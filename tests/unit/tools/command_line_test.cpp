// Every program of the tree behaves like a Unix tool: --help prints its
// usage on standard output with status 0, --version (where it has one) the
// build's version, and a bad argument is named on standard error with
// status 2. None of the three starts anything or writes a file: each runs
// in an empty scratch folder that is its device root and its working folder,
// in a network namespace of its own, and the folder must stay empty.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "device.h"
#include "fw_cmdline.h"

namespace {

struct Program {
	std::string path;		// the command, with its interpreter if any
	std::string usage;		// how its usage begins
	std::string version = "";	// the name its --version gives; "" when it has none
	std::string bad = "--bogus";	// a command line with a bad argument "--bogus"
};

void PrintTo(const Program &p, std::ostream *os) { *os << p.path; }

struct Outcome {
	int status;
	std::string out, err;
};

class ScratchFolder {
public:
	ScratchFolder()
	{
		char tmpl[] = "/tmp/cmdline-test.XXXXXX";
		if (mkdtemp(tmpl))
			path_ = tmpl;
	}
	~ScratchFolder()
	{
		if (!path_.empty())
			testsupport::run_cmd("rm -rf '" + path_ + "'");
	}
	ScratchFolder(const ScratchFolder &) = delete;
	ScratchFolder &operator=(const ScratchFolder &) = delete;

	const std::string &path() const { return path_; }

	std::vector<std::string> entries() const
	{
		std::vector<std::string> names;
		if (DIR *d = opendir(path_.c_str())) {
			for (dirent *e; (e = readdir(d));)
				if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
					names.push_back(e->d_name);
			closedir(d);
		}
		return names;
	}

private:
	std::string path_;
};

class CommandLine : public ::testing::TestWithParam<Program> {
protected:
	ScratchFolder root, logs;

	// The program with `args` in the scratch root; a program that started
	// something instead of answering meets the time limit (status 124).
	Outcome run(const std::string &args)
	{
		std::string err_file = logs.path() + "/stderr";
		std::string netns = geteuid() == 0 ? "unshare -n " : "";
		std::string cmd = "cd '" + root.path() + "' && env FW_ROOT='" + root.path() + "' PATH='" +
				  testsupport::bin_dir() + "/modtools:" + getenv("PATH") + "' timeout 10 " + netns +
				  GetParam().path + " " + args + " 2>'" + err_file + "' </dev/null";
		Outcome o;
		o.status = testsupport::run_cmd(cmd, &o.out);
		testsupport::run_cmd("cat '" + err_file + "'", &o.err);
		return o;
	}

	void expect_nothing_made(const std::string &args)
	{
		std::string made;
		for (const std::string &n : root.entries())
			made += " " + n;
		EXPECT_EQ(made, "") << GetParam().path << " " << args << " made these in its root and folder";
	}
};

TEST_P(CommandLine, HelpVersionAndABadArgumentAnswerWithoutStartingAnything)
{
	const Program &p = GetParam();
	ASSERT_FALSE(root.path().empty());

	Outcome help = run("--help");
	EXPECT_EQ(help.status, 0) << help.err;
	EXPECT_EQ(help.out.compare(0, p.usage.size(), p.usage), 0) << help.out;
	expect_nothing_made("--help");

	if (!p.version.empty()) {
		Outcome version = run("--version");
		EXPECT_EQ(version.status, 0) << version.err;
		EXPECT_EQ(version.out, p.version + " " + fw_version() + "\n");
		expect_nothing_made("--version");
	}

	Outcome bad = run(p.bad);
	EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
	EXPECT_NE(bad.err.find("--bogus"), std::string::npos) << "the bad argument is not named:\n" << bad.err;
	EXPECT_EQ(bad.out, "") << "a bad command line printed a result";
	expect_nothing_made(p.bad);
}

const std::string bin = testsupport::bin_dir() + "/";
const std::string src = testsupport::source_dir() + "/";
const std::string scripts = src + "scripts/";
const std::string sims = src + "sim/";
const std::string py = "/usr/bin/python3 ";

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::Values(
	// the daemons and the gateway
	Program{bin + "lychgate", "usage: lychgate ", "lychgate"},
	Program{bin + "ate", "usage: ate ", "ate"},
	Program{bin + "portald", "usage: portald ", "portald"},
	Program{bin + "websrv", "usage: websrv ", "websrv"},
	Program{bin + "modtools/insmod", "usage: insmod ", "insmod"},
	Program{bin + "modtools/rmmod", "usage: rmmod ", "rmmod"},
	// the tools
	Program{bin + "cfm", "usage: cfm ", "cfm"},
	Program{bin + "portalctl", "usage: portalctl ", "portalctl"},
	Program{bin + "lgctl", "usage: lgctl ", "lgctl"},
	Program{bin + "bus-echo", "usage: ", "bus-echo"},
	Program{bin + "ate-station", "usage: ate-station ", "ate-station"},
	Program{bin + "art-ctl", "usage: art-ctl ", "art-ctl"},
	Program{bin + "board-ctl", "usage: board-ctl ", "board-ctl"},
	// the stand-ins
	Program{bin + "art-sim", "usage: art-sim", "art-sim"},
	Program{bin + "board-sim", "usage: board-sim ", "board-sim"},
	Program{bin + "sta-lease", "usage: sta-lease ", "sta-lease"},
	Program{py + sims + "smsgw/smsgw.py", "usage: smsgw.py ", "", "--dir peers --bogus"},
	Program{py + sims + "smtp/smtp_server.py", "usage: smtp_server.py ", "", "--dir peers --bogus"},
	// the scripts
	Program{scripts + "run", "usage: scripts/run "},
	Program{scripts + "netns-run", "usage: netns-run "},
	Program{scripts + "internet", "usage: internet "},
	Program{scripts + "broker-conf", "usage: broker-conf "},
	Program{scripts + "broker-bridge-conf", "usage: broker-bridge-conf "},
	Program{scripts + "dnsmasq-conf", "usage: dnsmasq-conf "},
	Program{scripts + "device-layout", "usage: device-layout "},
	Program{scripts + "test-ca", "usage: test-ca "},
	Program{scripts + "guest-dhcp", "usage: guest-dhcp "},
	Program{src + "tests/support/udhcpc-record", "usage: udhcpc-record "},
	Program{scripts + "bootstrap", "usage: bootstrap "},
	Program{scripts + "bootstrap-cross", "usage: bootstrap-cross "},
	Program{scripts + "fuzz", "usage: scripts/fuzz "},
	Program{scripts + "ctest-brief", "usage: scripts/ctest-brief "},
	Program{scripts + "deb-pack", "usage: deb-pack "},
	Program{src + "debian/device-setup", "usage: device-setup "},
	Program{bin + "settings-ref", "usage: settings-ref "},
	// the benchmarks and soak drivers
	Program{src + "bench/run", "usage: bench/run "},
	Program{src + "bench/ate/run.sh", "usage: bench/ate/run.sh "},
	Program{src + "bench/bus/run.sh", "usage: bench/bus/run.sh "},
	Program{src + "bench/bus/broker_kill.sh", "usage: broker_kill.sh "},
	Program{src + "bench/bus/daemon_kill.sh", "usage: daemon_kill.sh "},
	Program{src + "bench/cfm/run.sh", "usage: bench/cfm/run.sh "},
	Program{src + "bench/dbapi/run.sh", "usage: bench/dbapi/run.sh "},
	Program{src + "bench/fdb/run.sh", "usage: bench/fdb/run.sh "},
	Program{src + "bench/idle/run.sh", "usage: bench/idle/run.sh "},
	Program{src + "bench/kmod/run.sh", "usage: bench/kmod/run.sh "},
	Program{src + "bench/login/run.sh", "usage: bench/login/run.sh "},
	Program{src + "bench/nft/run.sh", "usage: bench/nft/run.sh "},
	Program{src + "bench/redirect/run.sh", "usage: bench/redirect/run.sh "},
	Program{src + "bench/scale/run.sh", "usage: bench/scale/run.sh "},
	Program{bin + "ate_bench", "usage: ate_bench "},
	Program{bin + "bus_bench", "usage: bus_bench "},
	Program{bin + "cfm_get_bench", "usage: cfm_get_bench "},
	Program{bin + "dbapi_bench", "usage: dbapi_bench "},
	Program{bin + "dbapi_cost_bench", "usage: dbapi_cost_bench "},
	Program{bin + "fdb_bench", "usage: fdb_bench "},
	Program{bin + "kmod_bench", "usage: kmod_bench "},
	Program{bin + "login_bench", "usage: login_bench "},
	Program{bin + "login_ref", "usage: login_ref "},
	Program{bin + "nft_bench", "usage: nft_bench "},
	Program{bin + "redirect_bench", "usage: redirect_bench "},
	Program{bin + "http-hold", "usage: http-hold "},
	Program{bin + "scale_bench", "usage: scale_bench "},
	Program{bin + "scale_pass", "usage: scale_pass "},
	Program{bin + "portal_soak", "usage: portal_soak "},
	Program{bin + "ate_soak", "usage: ate_soak "},
	Program{src + "soak/run.sh", "usage: soak/run.sh "}),
	[](const ::testing::TestParamInfo<Program> &p) {
		std::string path = p.param.path;
		size_t slash = path.rfind('/');
		// run and run.sh of several folders: named with their folder
		std::string last = path.substr(slash + 1);
		if (last == "run" || last == "run.sh")
			slash = path.rfind('/', slash - 1);
		std::string name = path.substr(slash + 1);
		for (char &c : name)
			if (!isalnum(static_cast<unsigned char>(c)))
				c = '_';
		return name;
	});

// The station's manual, as man(1) would format it: not a warning.
TEST(ManPage, AteStationFormatsWithoutAWarning)
{
	std::string out;
	EXPECT_EQ(testsupport::run_cmd("groff -man -ww -z " + src + "tools/ate-station/ate-station.1 2>&1", &out), 0);
	EXPECT_EQ(out, "");
}

} // namespace
