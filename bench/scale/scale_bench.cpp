/*
 * lychgate at scale: N accounts and N sessions on the running device at
 * ROOT (broker on 127.0.0.1:1883, portald, websrv recording to
 * ROOT/var/websrv, lychgate with pid PID), each figure beside its reference
 * from the same run, for each N:
 *  - "auth.user.online" handled per second, 0 -> N online, until the daemon
 *    has published all the announcements cause, beside a bare libmosquitto
 *    client making the same five publishes per announcement;
 *  - logins ("auth.request.auth" -> "portal.auth.result" at the web
 *    server's stand-in) back to back, and their p99 paced, at N online;
 *  - one housekeeping pass with N PERIOD accounts with a session each, timed
 *    in-process (scale_pass) on a copy of the tables, beside one aggregate
 *    SQL transaction doing the same work on another copy;
 *  - the kick of N sessions on one interface until the daemon's sync is
 *    published, beside one SQL DELETE of those rows on a copy;
 *  - lychgate's resident memory idle, with N accounts and N online, and
 *    after the logins, their notifications sent to the web server.
 * Each size after the first runs against a fresh lychgate (this process
 * stops the one before and starts the next).
 * Accounts go in by SQL as the web server writes them; sessions come by
 * announcement and, for the kick, by login (the login path puts them on
 * "br0"). COPY is a device root of the same settings for the copies.
 * usage: scale_bench ROOT COPY PID [--sizes N,N,...]
 */
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus_client.h"
#include "fw_cmdline.h"
#include "daemon_restart.h"
#include "device_rows.h"
#include "latency.h"
#include "notifications.h"
#include "raw_publishes.h"
#include "sql_reference.h"
#include "sqlite_util.h"
#include "watch.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kUsage[] =
	"usage: scale_bench ROOT COPY PID [--sizes N,N,...]\n"
	"lychgate (pid PID) of the running device at ROOT with N accounts and N\n"
	"sessions (1000, 3000, 10000): announcements, logins, the housekeeping pass\n"
	"(timed in-process by scale_pass on copies of the tables in the device root\n"
	"COPY), the kick of N sessions on one interface and the resident memory,\n"
	"each beside its reference from the same run. Targets judged at the last N;\n"
	"exit status 1 when one is missed.\n";

constexpr double kTargetAnnouncements = 5000, kTargetAnnouncementRatio = 2;
constexpr double kTargetLogins = 3000, kTargetP99Ms = 5, kPacedRate = 3000;
constexpr double kTargetPassRatio = 1.5, kTargetKickS = 1;
constexpr double kTargetIdleMiB = 8, kTargetFullMiB = 16;
constexpr int kWarmUpLogins = 20;
constexpr auto kSettle = 120s;	/* the longest the daemon may take to work off what it was sent */
const char kKickInterface[] = "br0";

double seconds(Clock::duration d)
{
	return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
	if (v.empty())
		return -1;
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

/* Resident memory of process `pid` in KiB; -1 when unknown. */
long rss_kib(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line))
		if (line.compare(0, 6, "VmRSS:") == 0)
			return atol(line.c_str() + 6);
	return -1;
}

double uptime_s()
{
	timespec ts;
	clock_gettime(CLOCK_BOOTTIME, &ts);
	return static_cast<double>(ts.tv_sec);
}

/* Guest `n` of network `net` (172: announced, 10: logged in): a MAC and an IP address of its own. */
void address(int n, int net, std::string *mac, std::string *ip)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "02:%02X:00:%02X:%02X:%02X", net, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
	*mac = buf;
	snprintf(buf, sizeof(buf), "%d.%d.%d.%d", net, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
	*ip = buf;
}

struct Figures {
	int n = 0;
	double announce_s = 0, raw_s = 0;
	int heard[KINDS] = {};
	long rss_kib = 0;
	long rss_after_logins_kib = 0;	/* in service: the logins told to the web server */
	double pass_ms = 0, sql_pass_ms = 0;
	double login_rate = 0;
	Latency paced;
	int refused = 0;
	double kick_s = 0, sql_kick_ms = 0;

	double announce_rate() const { return n / announce_s; }
	double announce_ratio() const { return announce_s / raw_s; }
	double pass_ratio() const { return pass_ms / sql_pass_ms; }
};

class Bench {
public:
	Bench(std::string root, std::string copy, std::string bin, pid_t pid)
		: root_(std::move(root)), copy_(std::move(copy)), bin_(std::move(bin)), pid_(pid)
	{
	}

	bool setup()
	{
		if (!notes_.start(root_) || !watch_.start() || !bus_.connect({}, nullptr, 0) || !wait_ready())
			return false;
		idle_kib_ = rss_kib(pid_);
		portal_ = add_portal(root_);
		mem_ = open_db(root_ + "/var/mem.db");
		return portal_ && mem_;
	}
	long idle_kib() const { return idle_kib_; }

	~Bench() { stop_lychgate(started_); }

	/* Each size after the first with a fresh daemon, which loads the accounts at its start. */
	bool run(int n, Figures *f)
	{
		f->n = n;
		if (!add_accounts(root_, accounts_ + 1, n))
			return false;
		accounts_ = n;
		if (sizes_run_++ && !restart())
			return false;
		return reset() && announce(f) && housekeeping(f) && logins(f) && kick(f);
	}

private:
	bool restart()
	{
		pid_ = started_ = restart_lychgate(pid_, bin_, root_);
		return pid_ > 0 && wait_ready();
	}

	bool wait_ready()
	{
		for (int i = 0; i < 200; i++)
			if (watch_.probe(bus_, 100ms))
				return true;
		fprintf(stderr, "scale_bench: lychgate does not forward announcements\n");
		return false;
	}

	/* Once the daemon has worked off all it was sent: true when within kSettle. */
	bool settle()
	{
		if (watch_.probe(bus_, kSettle))
			return true;
		fprintf(stderr, "scale_bench: lychgate still busy after %lld s\n",
			static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSettle).count()));
		return false;
	}

	bool expect_online(int expected, const char *when)
	{
		long long rows = query_int(mem_.get(), "SELECT count(*) FROM \"auth-online\"");
		if (rows == expected)
			return true;
		fprintf(stderr, "scale_bench: %lld sessions online %s, %d expected\n", rows, when, expected);
		return false;
	}

	/* Nobody online; the cache holds every account. */
	bool reset()
	{
		return bus_.publish_text("auth.reset.account.all", "") && settle() && expect_online(0, "after the reset");
	}

	/* Handling of what `send` publishes, from its first publish to the daemon's last message it causes. */
	template <typename Send> bool timed(Send send, double *s)
	{
		watch_.mark();
		auto start = Clock::now();
		if (!send() || !settle())
			return false;
		// A message the daemon would defer past its next one still counts.
		std::this_thread::sleep_for(100ms);
		*s = seconds(watch_.last_daemon_message() - start);
		return true;
	}

	bool announce(Figures *f)
	{
		std::vector<Guest> guests(static_cast<size_t>(f->n));
		for (int i = 0; i < f->n; i++) {
			Guest &g = guests[static_cast<size_t>(i)];
			address(i, 172, &g.mac, &g.ip);
			g.announcement = "Web~" + account_name(i + 1) + "~" + g.ip + "~" + g.mac;
			g.up = kUp;
			g.down = kDown;
			g.conn_limit = kConnLimit;
		}
		auto send = [&] {
			for (const Guest &g : guests)
				if (!bus_.publish_text("auth.user.online", g.announcement))
					return false;
			return true;
		};
		if (!timed(send, &f->announce_s) || !expect_online(f->n, "after the announcements"))
			return false;
		for (int k = 0; k < KINDS; k++)
			f->heard[k] = watch_.count(static_cast<Kind>(k));
		f->rss_kib = rss_kib(pid_);
		// The reference at its least disturbed: the best of three.
		for (int i = 0; i < 3; i++) {
			double s = raw_publishes_s(watch_, watch_.node(), guests);
			if (s <= 0)
				return false;
			f->raw_s = i == 0 ? s : std::min(f->raw_s, s);
		}
		return true;
	}

	bool housekeeping(Figures *f)
	{
		const std::string accounts = root_ + "/cfg/db/auth.db", online = root_ + "/var/mem.db";
		const std::string ref_accounts = copy_ + "/var/ref-auth.db", ref_online = copy_ + "/var/ref-mem.db";
		if (!copy_db(accounts, copy_ + "/cfg/db/auth.db") || !copy_db(online, copy_ + "/var/mem.db") ||
		    !copy_db(accounts, ref_accounts) || !copy_db(online, ref_online))
			return false;

		// One pass and one reference in turn, so that the machine's pace moves both alike.
		std::vector<double> passes, sql;
		for (int i = 1; i <= 5; i++) {
			double ms = one_pass(i);
			if (ms < 0)
				return false;
			passes.push_back(ms);
			sql.push_back(aggregate_pass_ms(ref_accounts, ref_online, static_cast<int>(uptime_s()) + 60 * i));
		}
		f->pass_ms = median(passes);
		f->sql_pass_ms = median(sql);
		// Both did the work they are measured by: every account charged.
		return *std::min_element(sql.begin(), sql.end()) >= 0 && all_charged(copy_ + "/cfg/db/auth.db", f->n) &&
		       all_charged(ref_accounts, f->n);
	}

	/* The daemon's pass at minute `minute` of the test clock, in a process of its own (scale_pass); -1 on failure. */
	double one_pass(int minute)
	{
		std::string cmd = bin_ + "/scale_pass " + copy_ + " 1 " + std::to_string(minute);
		FILE *p = popen(cmd.c_str(), "r");
		char line[256] = "";
		bool read = p && fgets(line, sizeof(line), p);
		int status = p ? pclose(p) : -1;
		std::istringstream words(read ? line : "");
		std::string word;
		double ms = -1;
		if (status != 0 || !(words >> word >> ms) || word != "pass-ms" || ms < 0) {
			fprintf(stderr, "scale_bench: %s failed\n", cmd.c_str());
			return -1;
		}
		return ms;
	}

	static bool all_charged(const std::string &accounts, int n)
	{
		Db db = open_db(accounts);
		long long charged = db ? query_int(db.get(), "SELECT count(*) FROM \"auth-account\" WHERE \"used time\" > 0") : -1;
		if (charged == n)
			return true;
		fprintf(stderr, "scale_bench: %lld of %d accounts charged in %s\n", charged, n, accounts.c_str());
		return false;
	}

	/* Login `seq` with account `id`; its publish time. */
	Clock::time_point login(int seq, int id, bool wrong_password = false)
	{
		std::string mac, ip;
		address(seq, 10, &mac, &ip);
		std::string password = wrong_password ? "not-" + account_password(id) : account_password(id);
		std::string rec = "Web~" + account_name(id) + "~" + password + "~" + mac + "~" + ip + "~bench" +
				  std::to_string(seq) + "~" + std::to_string(portal_);
		auto t = Clock::now();
		bus_.publish_text("auth.request.auth", rec);
		return t;
	}

	/* `count` logins, paced at `rate` (0: back to back); their publish times. */
	int send_logins(int count, double rate, std::vector<Clock::time_point> *sent)
	{
		int first = seq_;
		auto start = Clock::now();
		auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate > 0 ? 1 / rate : 0));
		for (int i = 0; i < count; i++) {
			if (rate > 0)
				std::this_thread::sleep_until(start + i * step);
			sent->push_back(login(seq_, seq_ % accounts_ + 1));
			seq_++;
		}
		return first;
	}

	bool answered(int first, const std::vector<Clock::time_point> &sent, std::vector<double> *us, int *refused,
		      Clock::time_point *last)
	{
		int end = first + static_cast<int>(sent.size());
		if (!notes_.wait(first, end, kSettle)) {
			fprintf(stderr, "scale_bench: logins %d..%d not all answered\n", first, end - 1);
			return false;
		}
		for (int seq = first; seq < end; seq++) {
			bench::Result r = notes_.at(seq);
			*refused += r.code != 0;
			us->push_back(std::chrono::duration<double, std::micro>(r.seen - sent[static_cast<size_t>(seq - first)]).count());
			*last = std::max(*last, r.seen);
		}
		return true;
	}

	/* N logins at N online: half (at most 3000) paced for the latency, the rest back to back. */
	/* Refused logins, not counted, ahead of the timed ones: a fresh daemon's first
	 * notification opens its connection, once, which is no login's latency. */
	bool warm_up()
	{
		int first = seq_;
		std::vector<Clock::time_point> sent;
		for (int i = 0; i < kWarmUpLogins; i++, seq_++)
			sent.push_back(login(seq_, seq_ % accounts_ + 1, true));
		std::vector<double> us;
		int refused = 0;
		Clock::time_point last;
		return answered(first, sent, &us, &refused, &last) && settle();
	}

	bool logins(Figures *f)
	{
		int paced = std::min(f->n / 2, 3000), burst = f->n - paced;
		std::vector<Clock::time_point> sent;
		std::vector<double> us;
		Clock::time_point last;
		if (!warm_up())
			return false;
		int first = send_logins(paced, kPacedRate, &sent);
		if (!answered(first, sent, &us, &f->refused, &last) || !settle())
			return false;
		f->paced = latency_of(us);

		sent.clear();
		us.clear();
		first = send_logins(burst, 0, &sent);
		last = sent.front();
		if (!answered(first, sent, &us, &f->refused, &last) || !settle())
			return false;
		f->login_rate = burst / seconds(last - sent.front());
		f->rss_after_logins_kib = rss_kib(pid_);
		return true;
	}

	bool kick(Figures *f)
	{
		if (!expect_online(2 * f->n, "before the kick"))
			return false;
		const std::string ref = copy_ + "/var/ref-kick.db";
		if (!copy_db(root_ + "/var/mem.db", ref))
			return false;
		auto send = [&] { return bus_.publish_text("auth.user.kick.interface", kKickInterface); };
		if (!timed(send, &f->kick_s) || !expect_online(f->n, "after the kick"))
			return false;
		f->sql_kick_ms = sql_kick_ms(ref, kKickInterface);
		Db copy = open_db(ref);
		if (f->sql_kick_ms < 0 || !copy || query_int(copy.get(), "SELECT count(*) FROM \"auth-online\"") != f->n) {
			fprintf(stderr, "scale_bench: the SQL kick did not leave the %d announced sessions\n", f->n);
			return false;
		}
		return true;
	}

	std::string root_, copy_, bin_;
	pid_t pid_;
	pid_t started_ = -1;	/* the daemon of the last restart, ours to stop */
	int sizes_run_ = 0;
	long idle_kib_ = -1;
	int accounts_ = 0;
	int portal_ = 0;
	int seq_ = 1;
	bench::Notifications notes_;
	Watch watch_;
	BusClient bus_;	/* after notes_ and watch_: its thread stops first */
	Db mem_{nullptr, sqlite3_close};
};

void print(const Figures &f)
{
	printf("%5d: announcements %6.0f/s (%5.1f us each) to %d online, raw libmosquitto five publishes %6.0f/s "
	       "(best of 3), ratio %.2f\n", f.n, f.announce_rate(), 1e6 * f.announce_s / f.n, f.n, f.n / f.raw_s, f.announce_ratio());
	printf("%5d:   heard per announcement: %.2f mesh forwards, %.2f \"api.tc\", %.2f \"api.connect_limit\", "
	       "%.2f \"mesh.sync.table\", %.2f \"auth.update.online.users\"\n", f.n, 1.0 * f.heard[FORWARD] / f.n,
	       1.0 * f.heard[TC] / f.n, 1.0 * f.heard[CONN_LIMIT] / f.n, 1.0 * f.heard[SYNC_TABLE] / f.n,
	       1.0 * f.heard[SYNC_USERS] / f.n);
	printf("%5d: logins %6.0f/s back to back; at %.0f/s paced p50 %.2f ms, p99 %.2f ms, max %.2f ms "
	       "(after %d refused ones: a fresh daemon's first notification opens its connection)\n", f.n,
	       f.login_rate, kPacedRate, f.paced.p50_ms, f.paced.p99_ms, f.paced.max_ms,
	       kWarmUpLogins);
	printf("%5d: housekeeping pass (lychgate_core in-process on a copy, median of 5) %.1f ms "
	       "(%.1f us per account), aggregate SQL %.1f ms, ratio %.2f\n", f.n, f.pass_ms, 1e3 * f.pass_ms / f.n, f.sql_pass_ms, f.pass_ratio());
	printf("%5d: kick of %d sessions on \"%s\" %.3f s (%.1f us each), SQL-only DELETE %.1f ms, ratio %.1f\n", f.n,
	       f.n, kKickInterface, f.kick_s, 1e6 * f.kick_s / f.n, f.sql_kick_ms, 1e3 * f.kick_s / f.sql_kick_ms);
	printf("%5d: lychgate VmRSS %.1f MiB with %d accounts and %d online; %.1f MiB after the logins, with %d online "
	       "and their notifications sent\n",
	       f.n, f.rss_kib / 1024.0, f.n, f.n, f.rss_after_logins_kib / 1024.0, 2 * f.n);
	fflush(stdout);
}

bool judge(const char *what, bool met)
{
	printf("target %s: %s\n", what, met ? "met" : "missed");
	return met;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "--help") == 0) {
		fputs(kUsage, stdout);
		return 0;
	}
	for (int i = 1; i < argc && i < 4; i++)
		if (argv[i][0] == '-')
			return fw_bad_argument("scale_bench", argv[i]);
	if (argc > 4 && strcmp(argv[4], "--sizes") != 0)
		return fw_bad_argument("scale_bench", argv[4]);
	std::vector<int> sizes = {1000, 3000, 10000};
	bool ok = argc == 4 || (argc == 6 && strcmp(argv[4], "--sizes") == 0);
	if (ok && argc == 6) {
		sizes.clear();
		std::istringstream list(argv[5]);
		for (std::string n; std::getline(list, n, ',');)
			sizes.push_back(atoi(n.c_str()));
		ok = !sizes.empty() && std::is_sorted(sizes.begin(), sizes.end()) && sizes.front() >= 2;
	}
	if (!ok) {
		fputs(kUsage, stderr);
		return 2;
	}
	std::string self = argv[0];
	std::string bin = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));

	mosquitto_lib_init();
	int status = 1;
	{
		Bench bench(argv[1], argv[2], bin, static_cast<pid_t>(atol(argv[3])));
		std::vector<Figures> all;
		ok = bench.setup();
		if (ok)
			printf("    0: lychgate VmRSS %.1f MiB idle (portal on, no accounts, no sessions)\n",
			       bench.idle_kib() / 1024.0);
		for (int n : sizes) {
			Figures f;
			if (!ok || !(ok = bench.run(n, &f)))
				break;
			print(f);
			all.push_back(f);
		}
		if (ok) {
			const Figures &a = all.front(), &z = all.back();
			if (all.size() > 1)
				printf("growth %d -> %d: cost per announcement x%.2f, per login x%.2f, per account of the pass x%.2f, "
				       "per kicked session x%.2f\n", a.n, z.n, a.announce_rate() / z.announce_rate(),
				       a.login_rate / z.login_rate, (z.pass_ms / z.n) / (a.pass_ms / a.n),
				       (z.kick_s / z.n) / (a.kick_s / a.n));
			char what[128];
			bool met = true;
			snprintf(what, sizeof(what), "announcements >= %.0f/s at %d", kTargetAnnouncements, z.n);
			met &= judge(what, z.announce_rate() >= kTargetAnnouncements);
			snprintf(what, sizeof(what), "announcements <= %.0fx raw libmosquitto at %d", kTargetAnnouncementRatio, z.n);
			met &= judge(what, z.announce_ratio() <= kTargetAnnouncementRatio);
			snprintf(what, sizeof(what), "logins >= %.0f/s at %d online", kTargetLogins, z.n);
			met &= judge(what, z.login_rate >= kTargetLogins && !z.refused);
			snprintf(what, sizeof(what), "login p99 <= %.0f ms at %.0f/s at %d online", kTargetP99Ms, kPacedRate, z.n);
			met &= judge(what, z.paced.p99_ms <= kTargetP99Ms && !z.refused);
			snprintf(what, sizeof(what), "housekeeping pass <= %.1fx aggregate SQL at %d", kTargetPassRatio, z.n);
			met &= judge(what, z.pass_ratio() <= kTargetPassRatio);
			snprintf(what, sizeof(what), "kick of %d sessions <= %.0f s", z.n, kTargetKickS);
			met &= judge(what, z.kick_s <= kTargetKickS);
			snprintf(what, sizeof(what), "VmRSS idle < %.0f MiB", kTargetIdleMiB);
			met &= judge(what, bench.idle_kib() >= 0 && bench.idle_kib() < kTargetIdleMiB * 1024);
			snprintf(what, sizeof(what), "VmRSS <= %.0f MiB at %d accounts and %d online", kTargetFullMiB, z.n, z.n);
			met &= judge(what, z.rss_kib >= 0 && z.rss_kib <= kTargetFullMiB * 1024);
			snprintf(what, sizeof(what), "VmRSS <= %.0f MiB after the logins, %d online", kTargetFullMiB, 2 * z.n);
			met &= judge(what, z.rss_after_logins_kib > 0 && z.rss_after_logins_kib <= kTargetFullMiB * 1024);
			int refused = 0;
			for (const Figures &f : all)
				refused += f.refused;
			if (refused)
				printf("%d logins refused: the login figures do not measure accepted logins\n", refused);
			status = met ? 0 : 1;
		}
	}
	mosquitto_lib_cleanup();
	return status;
}
