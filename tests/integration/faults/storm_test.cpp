// Storms of logins and announcements across a broker restart and across a
// killed daemon: what the broker acknowledged is decided once the daemon
// hears of it, and a killed daemon leaves whole, unlocked files behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>

#include "faults_fixture.h"
#include "platform/util/unique_fd.h"
#include "raw_db.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Mid-storm the daemon takes nothing for a while (stopped, as a loop stuck
// in a handler): what the broker sent it is in flight at the first restart,
// what follows is queued for its session across the second.
TEST_F(FaultTest, BrokerRestartsInAStormOfLoginsAndAnnouncementsLoseNone)
{
	const int n = 150;
	add_account("guest");
	start_daemon();
	const auto logins = guests(1, n), sessions = guests(2, n);
	std::vector<std::string> first, second, rest, announced;
	for (int i = 0; i < n; i++)
		(i < n / 4 ? first : i < n / 2 ? second : rest).push_back(onekey_login(logins[i]));
	for (const auto &ip : sessions)
		announced.push_back(announcement(ip));

	publish_storm("auth.request.auth", first);
	ASSERT_TRUE(eventually([&] { return !answered().empty(); }));
	daemon->signal(SIGSTOP);
	publish_storm("auth.request.auth", second);
	broker.stop();
	broker.start();
	publish_storm("auth.request.auth", rest);
	publish_storm("auth.user.online", announced);
	broker.stop();
	broker.start();
	daemon->signal(SIGCONT);

	ASSERT_TRUE(eventually([&] { return answered().size() == size_t(n) && online_count() == 2 * n; }, 60s))
		<< answered().size() << " answered, " << online_count() << " online";
	for (const auto &a : answered())
		EXPECT_EQ(a.second, "0") << a.first;
	EXPECT_EQ(online_ips(), sorted(concat(logins, sessions)));
	EXPECT_EQ(sorted(kernel_users()), sorted(concat(logins, sessions)));
	EXPECT_TRUE(daemon->running());
}

// The bus of the killed daemon had acknowledged what it took from the broker
// but not yet handled: those logins are never answered (the web server tells
// the guest that no answer came), and the start resets every session anyway.
// What the broker kept for the daemon while it was down is decided after the start.
TEST_F(FaultTest, KilledMidStormRestartsCleanOnWholeUnlockedFilesAndDecidesWhatWaited)
{
	const int n = 300;
	add_account("guest", 1, "", 0, 0, 100, 200);	// its speeds make the first login commit settings
	start_daemon();
	std::vector<std::string> storm, waiting;
	for (const auto &ip : guests(1, n))
		storm.push_back(account_login(ip));
	const auto waiting_ips = guests(2, 20);
	for (const auto &ip : waiting_ips)
		waiting.push_back(account_login(ip));
	testsupport::Process publisher({"sh", "-c", "mosquitto_pub -q 1 -t auth.request.auth -l < " + storm_file(storm)},
				       root.host("/var/publisher.log"));
	ASSERT_TRUE(eventually([&] { return answered().size() >= 20; }, 30s));
	daemon->signal(SIGKILL);
	ASSERT_NE(daemon->wait(5s), -1);
	ASSERT_EQ(publisher.wait(30s), 0) << "every login acknowledged by the broker";
	const auto before = answered();
	ASSERT_LT(before.size(), size_t(n)) << "the storm was over before the kill";
	for (const auto &a : before)
		EXPECT_EQ(a.second, "0") << a.first;
	RecordProperty("unanswered", int(n - before.size()));
	publish_storm("auth.request.auth", waiting);

	// Every table file whole; a new writer of each gets in at once.
	for (const auto &file : database_files()) {
		SCOPED_TRACE(file);
		testsupport::RawDb db(file);
		EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
		db.busy_timeout(0);
		EXPECT_TRUE(db.try_exec("BEGIN IMMEDIATE; COMMIT"));
	}
	// The settings store: its lock free, a commit goes through.
	fwutil::unique_fd lock(open(root.host("/cfg/settings.cfm.lock").c_str(), O_RDWR | O_CLOEXEC));
	ASSERT_GE(lock.fd, 0);
	EXPECT_EQ(flock(lock.fd, LOCK_EX | LOCK_NB), 0);
	flock(lock.fd, LOCK_UN);
	set("fault.probe", "after kill");
	EXPECT_EQ(setting("fault.probe"), "after kill");
	EXPECT_EQ(setting("qos.mac"), "1");

	size_t results_before = results("portal.auth.result").size();
	daemon = std::make_unique<testsupport::Process>(std::vector<std::string>{testsupport::bin_dir() + "/lychgate"},
							root.host("/var/lychgate.restarted.log"));
	ASSERT_TRUE(daemon->wait_for_output("started, running the bus loop", 10s)) << daemon->output();
	settle(30s);

	// The start cleared the module and the table; then the logins that waited
	// in the broker were decided, and only those are online.
	EXPECT_FALSE(kernel_requests("clear_auth_user").empty());
	std::vector<std::string> decided;
	for (const auto &a : answered(results_before)) {
		EXPECT_EQ(a.second, "0") << a.first;
		decided.push_back(a.first);
	}
	for (const auto &ip : waiting_ips)
		EXPECT_TRUE(std::binary_search(decided.begin(), decided.end(), ip)) << ip << " waited and was lost";
	EXPECT_EQ(online_ips(), decided);
	EXPECT_EQ(sorted(kernel_users()), decided);
	EXPECT_TRUE(daemon->running());
}

} // namespace
