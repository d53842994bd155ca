/*
 * Account logins through a running lychgate: "auth.request.auth" published
 * on the bus as the web server's portal page would, timed until the local
 * web server's stand-in records the "portal.auth.result" notification.
 * usage: login_bench ROOT [--logins N] [--rate R] [--reference-us US]
 *
 * The device at ROOT runs the broker (127.0.0.1:1883), portald, websrv and
 * lychgate. The accounts and the portal go in by SQL as the web server
 * writes them; the sessions already online are announced on
 * "auth.user.online". Each run starts from "auth.reset.account.all", which
 * empties the online table and reloads the account cache, and is timed only
 * once the daemon has sent every bus message the announcements caused. Per
 * number online: N logins paced at R/s give the latency, then N back to back
 * give the throughput.
 */
#include <mosquitto.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fw_cmdline.h"
#include "latency.h"
#include "notifications.h"
#include "sqlite_util.h"

namespace {

using bench::Clock;
using bench::Notifications;
using bench::Result;
using namespace std::chrono_literals;

const char kUsage[] =
	"usage: login_bench ROOT [--logins N] [--rate R] [--reference-us US]\n"
	"Account logins through the lychgate of the device at ROOT (broker on\n"
	"127.0.0.1:1883, web server stand-in recording to ROOT/var/websrv): 10000\n"
	"accounts; at 0, 1000 and 10000 online, N logins (1000) paced at R/s\n"
	"(1000, the target rate) for the latency, then N back to back for the\n"
	"throughput. US is the reference cost of one insert + one loopback\n"
	"request, for the ratio.\n"
	"Exit status 1 when a target is missed at 10000 online.\n";

constexpr int kAccounts = 10000;
constexpr int kAccountStride = 3517;	/* prime to kAccounts: every account in turn */
constexpr double kTargetRate = 1000;	/* logins/s */
constexpr double kTargetP99Ms = 10;
constexpr int kOnlineSteps[] = {0, 1000, 10000};

/* Accounts user00001..user10000 with password pw<same digits>, no online limit. */
bool add_accounts(const std::string &root)
{
	Db db = open_db(root + "/cfg/db/auth.db");
	if (!db || !exec(db.get(), "BEGIN"))
		return false;
	sqlite3_stmt *st = nullptr;
	sqlite3_prepare_v2(db.get(),
			   "INSERT INTO \"auth-account\"(\"on\",\"name\",\"password\",\"remark\",\"period type\","
			   "\"period\",\"online limit\",\"conn limit\",\"up\",\"down\",\"used time\") "
			   "VALUES(1,?1,?2,'',1,'',0,64,2048,8192,0)",
			   -1, &st, nullptr);
	bool ok = st != nullptr;
	for (int n = 1; ok && n <= kAccounts; n++) {
		char name[16], pwd[16];
		snprintf(name, sizeof(name), "user%05d", n);
		snprintf(pwd, sizeof(pwd), "pw%05d", n);
		sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
		sqlite3_bind_text(st, 2, pwd, -1, SQLITE_TRANSIENT);
		ok = sqlite3_step(st) == SQLITE_DONE;
		sqlite3_reset(st);
	}
	if (!ok)
		fprintf(stderr, "login_bench: adding accounts: %s\n", sqlite3_errmsg(db.get()));
	sqlite3_finalize(st);
	return exec(db.get(), ok ? "COMMIT" : "ROLLBACK") && ok;
}

/* A password portal granting 24 hours; its row id, 0 on failure. */
int add_portal(const std::string &root)
{
	Db db = open_db(root + "/cfg/db/default.db");
	if (!db || !exec(db.get(), "INSERT INTO \"portal-auth\"(\"name\",\"portal-type\",\"page-name\","
				       "\"expeire-time\") VALUES('bench',1,'Guest Wi-Fi',24)"))
		return 0;
	return static_cast<int>(sqlite3_last_insert_rowid(db.get()));
}

int online_rows(sqlite3 *db)
{
	return static_cast<int>(query_int(db, "SELECT count(*) FROM \"auth-online\""));
}

/*
 * Publishes as the web server does: text with its NUL, QoS 1. Also hears
 * lychgate hand each login on to the mesh (the first thing its handler
 * does): how late that arrives shows how far the daemon's own bus messages
 * (mesh forwards, table syncs, speed and connection limits) lag behind.
 */
class Bus {
public:
	using Forward = std::function<void(const char *payload, int len, Clock::time_point seen)>;

	bool connect(Forward on_forward)
	{
		on_forward_ = std::move(on_forward);
		mosquitto_lib_init();
		m_ = mosquitto_new(nullptr, true, this);
		if (!m_) {
			fprintf(stderr, "login_bench: out of memory\n");
			return false;
		}
		mosquitto_connect_callback_set(m_, [](mosquitto *m, void *, int) {
			mosquitto_subscribe(m, nullptr, "mesh/+/auth.request.auth", 1);
		});
		mosquitto_message_callback_set(m_, [](mosquitto *, void *self, const mosquitto_message *msg) {
			static_cast<Bus *>(self)->on_forward_(static_cast<const char *>(msg->payload), msg->payloadlen,
							      Clock::now());
		});
		// A login is on the bus when published: without TCP_NODELAY a small publish
		// waits behind the last one's delayed ACK (some 20 ms at 300 a second).
		// No cap on messages awaiting their acknowledgement: a burst goes out at once.
		if (mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1) != MOSQ_ERR_SUCCESS ||
		    mosquitto_max_inflight_messages_set(m_, 0) != MOSQ_ERR_SUCCESS ||
		    mosquitto_connect(m_, "127.0.0.1", 1883, 10) != MOSQ_ERR_SUCCESS ||
		    mosquitto_loop_start(m_) != MOSQ_ERR_SUCCESS) {
			fprintf(stderr, "login_bench: no broker on 127.0.0.1:1883\n");
			return false;
		}
		return true;
	}
	~Bus()
	{
		if (!m_)
			return;
		mosquitto_disconnect(m_);
		mosquitto_loop_stop(m_, false);
		mosquitto_destroy(m_);
		mosquitto_lib_cleanup();
	}
	bool publish(const char *topic, const std::string &text)
	{
		int rc = mosquitto_publish(m_, nullptr, topic, static_cast<int>(text.size() + 1), text.c_str(), 1,
					   false);
		if (rc != MOSQ_ERR_SUCCESS)
			fprintf(stderr, "login_bench: publish %s: %s\n", topic, mosquitto_strerror(rc));
		return rc == MOSQ_ERR_SUCCESS;
	}

private:
	mosquitto *m_ = nullptr;
	Forward on_forward_;
};


struct Figures {
	int online = 0;
	double rate = 0;	/* back to back, logins/s */
	Latency paced;		/* publish to notification, paced */
	Latency forward;	/* publish to the daemon's mesh forward heard, paced */
	size_t forwards = 0;	/* of the paced logins */
	/* From the last result to the daemon's last bus message heard: after the
	 * announcements before the run, and after the logins back to back. */
	double fill_lag_s = 0, burst_lag_s = 0;
	int refused = 0;	/* results other than 0 */
};

class Bench {
public:
	Bench(std::string root, int logins, double rate) : root_(std::move(root)), logins_(logins), rate_(rate) {}

	bool setup()
	{
		auto forward = [this](const char *payload, int len, Clock::time_point seen) {
			notes_.forwarded(payload, len, seen);
		};
		if (!notes_.start(root_) || !bus_.connect(forward) || !wait_ready())
			return false;
		portal_ = add_portal(root_);
		mem_ = open_db(root_ + "/var/mem.db");
		return portal_ && mem_ && add_accounts(root_);
	}

	bool run(int online, Figures *f)
	{
		f->online = online;
		if (!fill(online))
			return false;
		f->fill_lag_s = backlog_s_;
		Split us;
		if (!paced(&us, &f->refused))
			return false;
		f->paced = latency_of(us.total);
		f->forward = latency_of(us.forward);
		f->forwards = us.forward.size();
		return burst(&f->rate, &f->refused, &f->burst_lag_s);
	}

private:
	/* Client `n` of a run: a MAC and an IP address of its own. */
	static std::string client(int n, int net)
	{
		char buf[48];
		snprintf(buf, sizeof(buf), "02:%02X:00:%02X:%02X:%02X~%d.%d.%d.%d", net, (n >> 16) & 0xff,
			 (n >> 8) & 0xff, n & 0xff, net, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
		return buf;
	}
	/* Name and password of the account of login `n`. The password check walks
	 * the cache in order, so any run of logins spreads over all of it. */
	static std::string account(int n)
	{
		int id = static_cast<int>(static_cast<long long>(n) * kAccountStride % kAccounts) + 1;
		char buf[32];
		snprintf(buf, sizeof(buf), "user%05d~pw%05d", id, id);
		return buf;
	}

	/* Login `seq`; its publish time. */
	Clock::time_point login(int seq)
	{
		std::string rec = "Web~" + account(seq) + "~" + client(seq, 10) + "~bench" + std::to_string(seq) +
				  "~" + std::to_string(portal_);
		auto t = Clock::now();
		bus_.publish("auth.request.auth", rec);
		return t;
	}

	/* The daemon answers logins once it serves its topics. */
	bool wait_ready()
	{
		auto until = Clock::now() + 20s;
		int first = seq_;
		while (Clock::now() < until) {
			login(seq_++);
			if (notes_.wait(seq_ - 1, seq_, 200ms) || notes_.any_from(first))
				return true;
		}
		fprintf(stderr, "login_bench: lychgate does not answer logins\n");
		return false;
	}

	/* Nobody online but `online` announced sessions; the cache holds every account. */
	bool fill(int online)
	{
		bus_.publish("auth.reset.account.all", "");
		for (int n = 0; n < online; n++) {
			std::string who = client(n, 172);
			size_t tilde = who.find('~');
			bus_.publish("auth.user.online", "Web~" + account(n).substr(0, 9) + "~" + who.substr(tilde + 1) +
								 "~" + who.substr(0, tilde));
		}
		// Handled in order: the probe's answer means the reset and every announcement are
		// done, and its forward that the daemon has sent all it had to send before it.
		int probe = seq_++;
		login(probe);
		if (!notes_.wait(probe, probe + 1, 60s) || notes_.at(probe).code != 0) {
			fprintf(stderr, "login_bench: probe login after the reset: %s\n",
				notes_.any_from(probe) ? "refused" : "no answer");
			return false;
		}
		auto drained = Clock::now();
		if (!notes_.wait_forward(probe, 120s)) {
			fprintf(stderr, "login_bench: lychgate's bus messages still held back after 120 s\n");
			return false;
		}
		backlog_s_ = std::chrono::duration<double>(Clock::now() - drained).count();
		int rows = online_rows(mem_.get());
		if (rows != online + 1) {
			fprintf(stderr, "login_bench: %d sessions online, %d announced\n", rows - 1, online);
			return false;
		}
		return true;
	}

	struct Split {
		std::vector<double> total, forward;
	};

	static double us_between(Clock::time_point from, Clock::time_point to)
	{
		return std::chrono::duration<double, std::micro>(to - from).count();
	}

	bool collect(int first, const std::vector<Clock::time_point> &sent, Split *us, int *refused,
		     Clock::time_point *last)
	{
		int end = first + static_cast<int>(sent.size());
		if (!notes_.wait(first, end, 60s)) {
			fprintf(stderr, "login_bench: logins %d..%d not all answered\n", first, end - 1);
			return false;
		}
		for (int seq = first; seq < end; seq++) {
			Result r = notes_.at(seq);
			*refused += r.code != 0;
			const Clock::time_point &t = sent[seq - first];
			if (us)
				us->total.push_back(us_between(t, r.seen));
			if (us && r.forwarded != Clock::time_point())
				us->forward.push_back(us_between(t, r.forwarded));
			if (last && r.seen > *last)
				*last = r.seen;
		}
		return true;
	}

	bool paced(Split *us, int *refused)
	{
		int first = seq_;
		std::vector<Clock::time_point> sent;
		auto start = Clock::now();
		auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / rate_));
		for (int i = 0; i < logins_; i++) {
			std::this_thread::sleep_until(start + i * step);
			sent.push_back(login(seq_++));
		}
		// Every forward in before the figures are taken, and before the burst.
		return notes_.wait_forward(seq_ - 1, 120s) && collect(first, sent, us, refused, nullptr);
	}

	bool burst(double *rate, int *refused, double *lag_s)
	{
		int first = seq_;
		std::vector<Clock::time_point> sent;
		for (int i = 0; i < logins_; i++)
			sent.push_back(login(seq_++));
		Clock::time_point last = sent.front();
		if (!collect(first, sent, nullptr, refused, &last))
			return false;
		*rate = logins_ / std::chrono::duration<double>(last - sent.front()).count();
		if (!notes_.wait_forward(seq_ - 1, 120s)) {
			fprintf(stderr, "login_bench: lychgate's bus messages still held back after 120 s\n");
			return false;
		}
		*lag_s = std::chrono::duration<double>(notes_.at(seq_ - 1).forwarded - last).count();
		return true;
	}

	std::string root_;
	int logins_;
	double rate_;
	int seq_ = 1;
	double backlog_s_ = 0;	/* last fill: from the probe's answer to its forward heard */
	int portal_ = 1;	/* the default portal answers the first probes */
	Notifications notes_;
	Bus bus_;	/* after notes_, so that its thread stops before notes_ goes */
	Db mem_{nullptr, sqlite3_close};
};

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && std::string(argv[1]) == "--help") {
		fputs(kUsage, stdout);
		return 0;
	}
	int logins = 1000;
	double rate = kTargetRate, reference_us = 0;
	if (argc >= 2 && argv[1][0] == '-')
		return fw_bad_argument("login_bench", argv[1]);
	bool ok = argc >= 2;
	for (int i = 2; ok && i < argc; i++) {
		std::string a = argv[i];
		ok = i + 1 < argc && (a == "--logins" || a == "--rate" || a == "--reference-us");
		if (!ok)
			fw_bad_argument("login_bench", argv[i]);
		if (ok && a == "--logins")
			logins = atoi(argv[++i]);
		else if (ok && a == "--rate")
			rate = atof(argv[++i]);
		else if (ok)
			reference_us = atof(argv[++i]);
	}
	if (!ok || logins <= 0 || rate <= 0) {
		fputs(kUsage, stderr);
		return 2;
	}

	Bench bench(argv[1], logins, rate);
	if (!bench.setup())
		return 1;
	std::vector<Figures> all;
	for (int online : kOnlineSteps) {
		Figures f;
		if (!bench.run(online, &f))
			return 1;
		printf("%5d online: %6.0f logins/s back to back (%.0f us each); at %.0f/s: p50 %.2f ms, "
		       "p99 %.2f ms, max %.2f ms\n", online, f.rate, 1e6 / f.rate, rate, f.paced.p50_ms,
		       f.paced.p99_ms, f.paced.max_ms);
		printf("%5d online: lychgate's own bus messages: paced logins' mesh forwards (%zu of %d) after "
		       "p50 %.2f ms, p99 %.2f ms; last one %.2f s after the last result back to back, "
		       "%.2f s after the announcements\n", online, f.forwards, logins, f.forward.p50_ms,
		       f.forward.p99_ms, f.burst_lag_s, f.fill_lag_s);
		fflush(stdout);
		all.push_back(f);
	}
	const Figures &first = all.front(), &last = all.back();
	printf("cost per login grows x%.2f from %d to %d online\n", first.rate / last.rate, first.online,
	       last.online);
	if (reference_us > 0)
		printf("login at %d online / reference: %.2f (%.0f us against %.0f us)\n", last.online,
		       1e6 / last.rate / reference_us, 1e6 / last.rate, reference_us);
	int refused = 0;
	for (const Figures &f : all)
		refused += f.refused;
	// The latency target holds at the target rate; a run paced otherwise only informs.
	bool rate_met = last.rate >= kTargetRate, p99_met = rate >= kTargetRate && last.paced.p99_ms <= kTargetP99Ms;
	printf("targets at %d online: >= %.0f logins/s %s, p99 <= %.0f ms %s\n", last.online, kTargetRate,
	       rate_met ? "met" : "missed", kTargetP99Ms, p99_met ? "met" : "missed");
	if (refused)
		printf("%d logins refused: the figures do not measure accepted logins\n", refused);
	return rate_met && p99_met && !refused ? 0 : 1;
}
