/*
 * The Debian packages as an operator installs them: packed from this build
 * (scripts/deb-pack, the files `make deb` packs with debhelper), unpacked
 * into a scratch root, and the installed gateway run in the test's own
 * namespace through a guest's road: the 302, the login, the internet.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../e2e/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

/* The scratch root the packages are unpacked into, for the whole binary. */
std::string installed_root;

/*
 * Packs and unpacks once, before any test, then points the harness at a
 * folder of the installed programs (and the build's stand-ins beside them).
 */
class Installed : public ::testing::Environment {
public:
	void SetUp() override
	{
		char tmpl[] = "/tmp/fwpkg.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		scratch_ = tmpl;
		installed_root = scratch_ + "/root";
		const std::string debs = scratch_ + "/debs";
		std::string out;
		ASSERT_EQ(testsupport::run_cmd(testsupport::source_dir() + "/scripts/deb-pack --compress none " +
						       BUILD_DIR + " " + debs + " 2>&1", &out), 0) << out;
		for (const auto &deb : fs::directory_iterator(debs))
			ASSERT_EQ(testsupport::run_cmd("dpkg-deb -x " + deb.path().string() + " " + installed_root), 0);
		const std::string view = scratch_ + "/bin";
		fs::create_directories(view);
		for (const auto &built : fs::directory_iterator(std::string(BUILD_DIR) + "/bin"))
			fs::create_symlink(built.path(), view + "/" + built.path().filename().string());
		const char *const programs[][2] = {
			{"lychgate", "usr/sbin"}, {"ate", "usr/sbin"}, {"portald", "usr/sbin"}, {"websrv", "usr/sbin"},
			{"lgctl", "usr/bin"}, {"portalctl", "usr/bin"}, {"cfm", "usr/bin"}, {"ate-station", "usr/bin"},
			{"sta-lease", "usr/lib/lychgate"}, {"modtools", "usr/lib/lychgate"},
		};
		for (const auto &p : programs) {
			const std::string at = view + "/" + p[0];
			fs::remove(at);
			ASSERT_TRUE(fs::exists(installed_root + "/" + p[1] + "/" + p[0])) << p[0] << " is not installed";
			fs::create_symlink(installed_root + "/" + p[1] + "/" + p[0], at);
		}
		setenv("FW_TEST_BIN_DIR", view.c_str(), 1);
	}

	void TearDown() override
	{
		std::error_code ec;
		fs::remove_all(scratch_, ec);
	}

private:
	std::string scratch_;
};

const auto *const installed = ::testing::AddGlobalTestEnvironment(new Installed);

std::string installed_file(const std::string &path)
{
	std::ifstream in(installed_root + path);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

/* The program a process runs, as the kernel has it. */
std::string exe_of(pid_t pid)
{
	std::error_code ec;
	return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

/* Hardened as the services of a gateway should be, each with only the capabilities it uses. */
TEST(Units, RunTheInstalledDaemonsConfined)
{
	const struct {
		const char *file;
		const char *exec;		/* its daemon */
		const char *capabilities;	/* the bounding set, exactly */
		const char *needs;		/* a dependency it must state */
		bool ours;			/* the daemon is of these packages (else of Debian's) */
	} units[] = {
		{"lychgate.service", "/usr/sbin/lychgate", "CAP_NET_ADMIN CAP_NET_BIND_SERVICE CAP_NET_RAW",
		 "Requires=mosquitto.service", true},
		{"ate.service", "/usr/sbin/ate", "CAP_SYS_BOOT", "Requires=mosquitto.service", true},
		{"lychgate-portald.service", "/usr/sbin/portald --backend nft", "CAP_NET_ADMIN", "Before=lychgate.service",
		 true},
		{"lychgate-dnsmasq.service", "/usr/sbin/dnsmasq", "CAP_NET_BIND_SERVICE CAP_NET_ADMIN CAP_NET_RAW",
		 "--dhcp-script=/usr/lib/lychgate/sta-lease", false},
		{"lychgate-websrv.service", "/usr/sbin/websrv", "CAP_NET_BIND_SERVICE", "Requires=mosquitto.service", true},
	};
	for (const auto &u : units) {
		const std::string unit = installed_file(std::string("/lib/systemd/system/") + u.file);
		ASSERT_FALSE(unit.empty()) << u.file << " is not installed";
		for (const std::string line : {"NoNewPrivileges=yes", "ProtectSystem=strict", "StateDirectory=lychgate",
					       "Environment=FW_ROOT=/var/lib/lychgate",
					       "ExecStartPre=/usr/lib/lychgate/device-setup", "WantedBy=multi-user.target"})
			EXPECT_NE(unit.find("\n" + line), std::string::npos) << u.file << " lacks " << line;
		EXPECT_NE(unit.find("\nExecStart=" + std::string(u.exec)), std::string::npos) << unit;
		EXPECT_NE(unit.find("\nCapabilityBoundingSet=" + std::string(u.capabilities) + "\n"), std::string::npos)
			<< unit;
		EXPECT_NE(unit.find(u.needs), std::string::npos) << unit;
		const std::string exec = u.exec;
		EXPECT_TRUE(fs::exists((u.ours ? installed_root : "") + exec.substr(0, exec.find(' ')))) << exec;
	}
}

/* systemd reads every key of the units (what it finds missing of a scratch root aside). */
TEST(Units, ParseCleanly)
{
	if (testsupport::run_cmd("command -v systemd-analyze >/dev/null") != 0)
		GTEST_SKIP() << "no systemd-analyze";
	std::string out;
	testsupport::run_cmd("systemd-analyze verify --root=" + installed_root + " " + installed_root +
				     "/lib/systemd/system/*.service 2>&1", &out);
	for (const char *fault : {"Unknown key", "Unknown section", "Invalid", "Failed to parse", "bad-setting",
				  "Missing '='"})
		EXPECT_EQ(out.find(fault), std::string::npos) << out;
}

/* What the units run first: a device root laid out, and /etc's settings in the store. */
TEST(DeviceSetup, LaysOutTheRootAndAppliesTheConfiguration)
{
	testsupport::DeviceRoot root;
	const std::string setup = installed_root + "/usr/lib/lychgate/device-setup";
	const std::string conf = installed_root + "/etc/lychgate/lychgate.conf";
	std::string out;
	ASSERT_EQ(testsupport::run_cmd(setup + " " + conf + " 2>&1", &out), 0) << out;
	EXPECT_TRUE(root.exists("/lib/modules/portal.ko"));
	EXPECT_TRUE(root.exists("/var/dnsmasq/portal.hosts"));
	const char *const settings[][2] = {{"is.portal.init", "1"}, {"lan.portal_ip", "192.168.0.2"},
					   {"portal.etime", "86400"}, {"lan.ip", "192.168.0.1"}};
	for (const auto &s : settings) {
		out.clear();
		ASSERT_EQ(testsupport::run_cmd(installed_root + "/usr/bin/cfm get " + s[0], &out), 0) << s[0];
		EXPECT_EQ(out, std::string(s[1]) + "\n") << s[0];
	}
	// A commented setting stays unset.
	EXPECT_NE(testsupport::run_cmd(installed_root + "/usr/bin/cfm get sms.limit.number >/dev/null"), 0);
	EXPECT_EQ(testsupport::run_cmd(setup + " /nonexistent.conf 2>/dev/null"), 1);
	EXPECT_EQ(testsupport::run_cmd(setup + " --bogus 2>/dev/null"), 2);
}

/* The man pages of the operator's tools, and /etc's files kept as the operator edits them. */
TEST(Packages, CarryManPagesAndConffiles)
{
	for (const char *page : {"lgctl.1.gz", "ate-station.1.gz"})
		EXPECT_TRUE(fs::exists(installed_root + "/usr/share/man/man1/" + page)) << page;
	for (const char *conf : {"/etc/lychgate/lychgate.conf", "/etc/lychgate/dnsmasq.conf",
				 "/etc/mosquitto/conf.d/lychgate.conf"})
		EXPECT_TRUE(fs::exists(installed_root + conf)) << conf;
	EXPECT_NE(installed_file("/etc/lychgate/dnsmasq.conf").find("pid-file=/var/lib/lychgate/var/dnsmasq/dnsmasq.pid"),
		  std::string::npos);
}

/* The packages carry the version the installed programs print. */
TEST(Packages, CarryTheProgramsVersion)
{
	std::string version, out;
	ASSERT_EQ(testsupport::run_cmd("dpkg-parsechangelog -l " + testsupport::source_dir() +
				       "/debian/changelog -S Version", &version), 0);
	version.erase(version.find_last_not_of('\n') + 1);
	for (const char *program : {"/usr/sbin/lychgate", "/usr/sbin/ate", "/usr/bin/lgctl"}) {
		out.clear();
		ASSERT_EQ(testsupport::run_cmd(installed_root + program + " --version", &out), 0) << program;
		EXPECT_EQ(out.rfind(fs::path(program).filename().string() + " " + version, 0), 0u) << out;
	}
}

class InstalledGateway : public E2eTest {};

TEST_F(InstalledGateway, TakesAGuestFromThePortalToTheInternet)
{
	int id = add_portal_of(LoginKind::onekey);
	start_daemon();
	for (pid_t pid : {daemon->pid(), portald->pid()})
		EXPECT_EQ(exe_of(pid).rfind(installed_root + "/usr/sbin/", 0), 0u) << exe_of(pid);
	auto guest = join("192.168.0.10", "02:00:00:00:00:10");

	std::string answer = browse(*guest);
	ASSERT_TRUE(at_portal(answer, id)) << answer;
	EXPECT_FALSE(pings(*guest));
	Page result = log_in(*guest, LoginKind::onekey, answer);
	ASSERT_EQ(result.result_class(), "ok") << result.body;
	EXPECT_TRUE(on_internet(browse(*guest)));
	EXPECT_TRUE(pings(*guest));
	EXPECT_EQ(online_count(), 1);
}

} // namespace
