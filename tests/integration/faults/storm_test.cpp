// Storms of logins and announcements across a broker restart and across a
// killed daemon: what the broker acknowledged is decided once the daemon
// hears of it, and a killed daemon leaves whole, unlocked files behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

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

// The bus acknowledges a message only once it was handled: the logins the
// killed daemon had taken in but not handled, and those the broker kept for
// it while it was down, are decided after the start, which first resets every
// session. None is lost.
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

	// The start cleared the module and the table; then the logins not handled
	// before the kill and those that waited in the broker were decided, and
	// only those are online.
	EXPECT_FALSE(kernel_requests("clear_auth_user").empty());
	std::vector<std::string> decided;
	for (const auto &a : answered(results_before)) {
		EXPECT_EQ(a.second, "0") << a.first;
		decided.push_back(a.first);
	}
	std::vector<std::string> storm_ips = guests(1, n);
	for (const auto &ip : concat(storm_ips, waiting_ips))
		EXPECT_TRUE(before.count(ip) || std::binary_search(decided.begin(), decided.end(), ip))
			<< ip << " acknowledged by the broker and never decided";
	EXPECT_EQ(online_ips(), decided);
	EXPECT_EQ(sorted(kernel_users()), decided);
	EXPECT_TRUE(daemon->running());
}

// A backlog of thousands, several times the daemon's read-ahead, and the
// daemon killed again and again while it works through it: each run takes
// the backlog up where the broker had its last acknowledgement, once and in
// order, and keeps its link to the broker (a lost link resends everything
// unacknowledged from the start). No acknowledged login is lost. What a run
// decided shows in the module's authorisations, made as each login is
// handled (each start loads the module afresh); its result notifications and
// mesh forwards leave behind them and may die with it.
TEST_F(FaultTest, KilledAgainAndAgainInABurstEachRunDrainsTheBacklogOnceInOrder)
{
	const int n = 3000, kills = 3;
	start_daemon();
	const auto ips = guests(1, n);
	std::map<std::string, int> index;
	std::vector<std::string> storm;
	for (int i = 0; i < n; i++) {
		index[ips[i]] = i;
		storm.push_back(onekey_login(ips[i]));
	}
	testsupport::Process publisher({"sh", "-c", "mosquitto_pub -q 1 -t auth.request.auth -l < " + storm_file(storm)},
				       root.host("/var/publisher.log"));
	auto guest = [&](const std::string &ip) {
		auto at = index.find(ip);
		return at == index.end() ? -1 : at->second;
	};
	// The guests this run authorised, in order.
	auto authorised = [&] {
		std::vector<int> got;
		for (const auto &req : kernel_requests("add_auth_user")) {
			size_t at = req.message.find("\"Ip\":\"") + 6;
			got.push_back(guest(req.message.substr(at, req.message.find('"', at) - at)));
		}
		return got;
	};
	// The guests of the notifications ("<code>~<ip>~<portal>") from the `skip`th on, in order.
	auto notified = [&](size_t skip) {
		std::vector<int> got;
		auto msgs = results("portal.auth.result");
		for (size_t i = skip; i < msgs.size(); i++) {
			const std::string &d = msgs[i].data;
			size_t a = d.find('~'), b = d.rfind('~');
			EXPECT_EQ(d.substr(0, a), "0") << d;
			got.push_back(guest(d.substr(a + 1, b - a - 1)));
		}
		return got;
	};
	auto once_in_order = [](const std::vector<int> &run) {
		return std::adjacent_find(run.begin(), run.end(), std::greater_equal<int>()) == run.end() &&
		       (run.empty() || run[0] >= 0);
	};
	std::set<int> all;
	size_t seen = 0;
	std::vector<std::string> logs;
	for (int r = 0; r < kills; r++) {
		// Well into the backlog, short of its end.
		ASSERT_TRUE(eventually([&] { return authorised().size() >= 200; }, 60s))
			<< "run " << r << ": " << authorised().size() << " decided";
		daemon->signal(SIGKILL);
		ASSERT_NE(daemon->wait(5s), -1);
		std::vector<int> run = authorised();
		EXPECT_TRUE(once_in_order(run)) << "run " << r;
		all.insert(run.begin(), run.end());
		ASSERT_LT(all.size(), size_t(n)) << "the backlog was gone before kill " << r + 1;
		// What it posted before it died: once each, in order.
		size_t told = 0;
		while (results("portal.auth.result").size() != told) {
			told = results("portal.auth.result").size();
			std::this_thread::sleep_for(200ms);
		}
		std::vector<int> notes = notified(seen);
		EXPECT_TRUE(once_in_order(notes)) << "run " << r;
		seen = told;

		logs.push_back(root.host("/var/lychgate." + std::to_string(r + 1) + ".log"));
		daemon = std::make_unique<testsupport::Process>(
			std::vector<std::string>{testsupport::bin_dir() + "/lychgate"}, logs.back());
		ASSERT_TRUE(daemon->wait_for_output("started, running the bus loop", 10s)) << daemon->output();
	}
	ASSERT_EQ(publisher.wait(30s), 0) << "every login acknowledged by the broker";

	std::vector<int> last;
	ASSERT_TRUE(eventually([&] {
		last = authorised();
		std::set<int> now = all;
		now.insert(last.begin(), last.end());
		return now.size() == size_t(n);
	}, 120s)) << "acknowledged and never decided";
	settle(30s);
	last = authorised();
	EXPECT_TRUE(once_in_order(last));
	ASSERT_TRUE(eventually([&] { return results("portal.auth.result").size() >= seen + last.size(); }, 30s));
	EXPECT_EQ(notified(seen), last);
	// The start resets every session: what the last run decided is online.
	std::vector<std::string> online;
	for (int i : last)
		online.push_back(ips[i]);
	EXPECT_EQ(online_ips(), sorted(online));
	// A guest who logs in now is answered at once.
	const std::string late = guests(2, 1)[0];
	EXPECT_EQ(login(onekey_login(late)), "0~" + late + "~" + std::to_string(portal));
	for (const auto &log : logs) {
		std::ifstream in(log);
		std::stringstream text;
		text << in.rdbuf();
		EXPECT_EQ(text.str().find("lost the broker"), std::string::npos) << log;
	}
	EXPECT_TRUE(daemon->running());
}

} // namespace
