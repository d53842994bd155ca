/*
 * lychgate under a steady guest load for minutes on end: 1,000 guests asking
 * the redirect server on 4433 for pages, and account logins at 100 a second
 * on the bus, each guest logged off before it logs in again so the online
 * table stays the size of a busy site. Counts errors (refused logins, answers
 * other than the 302, connections that fail) and lost logins (published,
 * never answered to the web server), and samples lychgate's VmRSS for its
 * slope after the warm-up. Runs in a network namespace of its own.
 */
#include <mosquitto.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "cfm.h"
#include "dbapi_table.h"
#include "device.h"
#include "guests.h"
#include "memory.h"
#include "options.h"
#include "notifications.h"
#include "peers.h"
#include "tables/account.h"
#include "tables/mesh/sta.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kUsage[] =
	"usage: portal_soak [--minutes M] [--guests N] [--rate R] [--sample-seconds S] [--max-slope KIB]\n"
	"N guests (1000) on the redirect server's port 4433, one request a second each\n"
	"on keep-alive connections opened anew every 20 requests, and R account logins\n"
	"a second (100) on the bus, for M minutes (10). Reports errors, lost logins and\n"
	"lychgate's VmRSS sampled every S seconds (5) with its slope after the warm-up.\n"
	"Run it in a network namespace of its own (scripts/netns-run). Exit status 1 on\n"
	"any error or lost login, or a slope above KIB KiB/min (64), judged only when\n"
	"at least 4 minutes follow the warm-up.\n";

// Used for the portal's interface row and for the station rows alike; this shared name is what
// links the guests to the portal.
constexpr const char *kSsid = "Soak Guests";
// Guests share accounts: 1,000 of them put 10 on each, below the connection limit of 64 that
// add_rows() stores.
constexpr int kAccounts = 100;
constexpr int kPerConnection = 20;


// Guests 5, 105 and 205 all use "soak5".
std::string account(int n) { return "soak" + std::to_string(n % kAccounts); }

/* The password portal, its SSID, a station row per guest and the accounts; the portal id, 0 on failure. */
int add_rows(int guests)
{
	db_table_t *auth = get_portal_auth_table(), *inf = get_portal_interface_table(), *sta = get_mesh_sta_table(),
		   *acct = get_auth_acct_table();
	if (!auth || !inf || !sta || !acct)
		return 0;
	// Columns not set below stay zero or null.
	db_val_t a[PORTAL_COL_NUM] = {};
	a[PORTAL_COL_NAME].s = const_cast<char *>("soak");
	a[PORTAL_COL_AUTH_TYPE].i = WEB_AUTH_TYPE_PASSWORD;
	a[PORTAL_COL_EXPIRE_TIME].i = 24;
	int id = auth->add(auth, a);
	db_val_t i[PORTAL_INF_COL_NUM] = {};
	i[PORTAL_INF_COL_INF].s = const_cast<char *>(kSsid);
	i[PORTAL_INF_COL_WIRELESS].i = 1;
	// The interface row points at the portal by the id that the first insert returned, so the
	// portal row has to go in first. A failed insert is caught below, before this id is stored.
	i[PORTAL_INF_COL_AUTHID].i = id;
	if (id <= 0 || inf->add(inf, i) <= 0)
		return 0;
	for (int n = 0; n < guests; n++) {
		// The row holds bare pointers into these strings, so they must live until add() returns.
		std::string ip = soak::guest_ip(n), mac = soak::guest_mac(n);
		db_val_t s[MESH_STA_COL_NUM] = {};
		s[MESH_STA_COL_MAC].s = const_cast<char *>(mac.c_str());
		s[MESH_STA_COL_IP].s = const_cast<char *>(ip.c_str());
		// A non-zero band marks the station as wireless, which is what makes its SSID count.
		s[MESH_STA_COL_FREQ_BAND].i = 2;
		s[MESH_STA_COL_SSID].s = const_cast<char *>(kSsid);
		if (sta->add(sta, s) <= 0)
			return 0;
	}
	for (int n = 0; n < kAccounts; n++) {
		// login_record() builds the same "pw-" password from the same name; changing one side
		// alone would have the logins refused.
		std::string name = account(n), pwd = "pw-" + name;
		// The period type stays 0, which auth_acct_is_expired() treats as no limit, so no account
		// runs out during a long soak.
		db_val_t v[AUTH_ACCT_COL_NUM] = {};
		v[AUTH_ACCT_COL_ENABLED].i = 1;
		v[AUTH_ACCT_COL_USERNAME].s = const_cast<char *>(name.c_str());
		v[AUTH_ACCT_COL_PASSWORD].s = const_cast<char *>(pwd.c_str());
		v[AUTH_ACCT_COL_PERIOD].s = const_cast<char *>("");
		v[AUTH_ACCT_COL_CONNECT_LIMIT].i = 64;
		v[AUTH_ACCT_COL_UP_SPEED].i = 2048;
		v[AUTH_ACCT_COL_DOWN_SPEED].i = 8192;
		if (acct->add(acct, v) <= 0)
			return 0;
	}
	return id;
}

/* Publishes text with its NUL, QoS 1, as the web server does. */
class Publisher {
public:
	// The chain stops at the first step that fails, and the destructor copes with a client that
	// was never created. The network loop starts last and runs on its own thread, so that
	// publish() need not wait for the broker's acknowledgements.
	bool connect()
	{
		mosquitto_lib_init();
		m_ = mosquitto_new("soak-publisher", true, nullptr);
		// An in-flight maximum of 0 means no limit, so unacknowledged QoS 1 messages do not hold
		// back later ones. TCP_NODELAY sends each small record without waiting to fill a packet.
		return m_ && mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1) == MOSQ_ERR_SUCCESS &&
		       mosquitto_max_inflight_messages_set(m_, 0) == MOSQ_ERR_SUCCESS &&
		       mosquitto_connect(m_, "127.0.0.1", 1883, 10) == MOSQ_ERR_SUCCESS &&
		       mosquitto_loop_start(m_) == MOSQ_ERR_SUCCESS;
	}
	~Publisher()
	{
		if (!m_)
			return;
		// The disconnect has to come first: loop_stop without force waits for the network thread,
		// which ends only once the client has disconnected.
		mosquitto_disconnect(m_);
		mosquitto_loop_stop(m_, false);
		mosquitto_destroy(m_);
		mosquitto_lib_cleanup();
	}
	bool publish(const char *topic, const std::string &text)
	{
		// Success means that the client library took the message, not that the broker or the
		// daemon has it. A login that goes missing later shows only as one without a notification.
		return mosquitto_publish(m_, nullptr, topic, static_cast<int>(text.size() + 1), text.c_str(), 1,
					 false) == MOSQ_ERR_SUCCESS;
	}

private:
	mosquitto *m_ = nullptr;
};

/* Login `seq` of guest `n`: its record, tagged so the web server's notification names it. */
std::string login_record(int seq, int n, int portal)
{
	// Login 7 of guest 105 at portal 1 reads "Web~soak5~pw-soak5~MAC~IP~bench7~1", with that
	// guest's own addresses. The number after "bench" is the key by which main looks up the
	// answer.
	return "Web~" + account(n) + "~pw-" + account(n) + "~" + soak::guest_mac(n) + "~" + soak::guest_ip(n) +
	       "~bench" + std::to_string(seq) + "~" + std::to_string(portal);
}

std::string offline_record(int n)
{
	// Carries the same account, MAC and IP as the guest's login record, without the password, tag
	// and portal.
	return "Web~" + account(n) + "~" + soak::guest_mac(n) + "~" + soak::guest_ip(n);
}

// Lifts the soft limit as far as the hard one, which needs no privilege. It must run before the
// daemons are started, since a child takes its limits at that moment. A failure is ignored and
// leaves the old limit.
void raise_open_files()
{
	rlimit r{};
	if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
		r.rlim_cur = r.rlim_max;
		setrlimit(RLIMIT_NOFILE, &r);
	}
}

} // namespace

int main(int argc, char **argv)
{
	soak::Options o{10, 1000, 100};
	int status;
	if (!soak::parse_options(argc, argv, kUsage, "--guests", &o, &status))
		return status;
	if (o.clients > 250 * 250) {	/* the guests' loopback addresses */
		fputs(kUsage, stderr);
		return 2;
	}
	raise_open_files();	/* the guests' sockets here, theirs in lychgate (inherited) */
	soak::end_early_on_signals();
	try {
		testsupport::DeviceRoot root;
		for (const char *module : {"debug.lychgate", "debug.portal", "debug.json", "debug.prod"})
			prod_cfm_set_val(module, "2");	/* error lines only, as in service */
		prod_cfm_set_val("mesh.node.id", "soak");
		prod_cfm_set_val("portal.auth.init", "1");
		prod_cfm_set_val("portal.en", "1");
		prod_cfm_commit();
		testsupport::Broker broker(root);
		testsupport::Process portald({testsupport::bin_dir() + "/portald"}, root.host("/var/portald.log"));
		int portal = 0;
		if (testsupport::eventually([] {
			    return testsupport::run_cmd(testsupport::bin_dir() + "/portalctl state >/dev/null 2>&1") == 0;
		    }))
			portal = add_rows(o.clients);
		if (!portal) {
			fprintf(stderr, "portal_soak: the device did not come up\n");
			return 1;
		}
		testsupport::WebServer web(root);
		testsupport::Process lychgate({testsupport::bin_dir() + "/lychgate"}, root.host("/var/lychgate.log"));
		bench::Notifications notes;
		Publisher bus;
		if (!testsupport::wait_port_open(4433, 20s) || !notes.start(root.path()) || !bus.connect()) {
			fprintf(stderr, "portal_soak: lychgate's redirect server or the broker is not there\n%s",
				lychgate.output().c_str());
			return 1;
		}
		// Logins are answered once the daemon serves its topics: a probe from outside the guests' range.
		const std::string probe_ip = "127.2.0.1", probe_mac = "02:00:02:00:00:01";
		int seq = 0;
		auto ready_by = Clock::now() + 20s;
		while (!notes.any_from(0) && Clock::now() < ready_by) {
			bus.publish("auth.request.auth", "Web~" + account(0) + "~pw-" + account(0) + "~" + probe_mac +
								 "~" + probe_ip + "~bench0~" + std::to_string(portal));
			notes.wait(0, 1, 500ms);
		}
		if (notes.at(0).code != 0) {
			fprintf(stderr, "portal_soak: lychgate does not accept logins\n%s", lychgate.output().c_str());
			return 1;
		}
		bus.publish("auth.user.offline", "Web~" + account(0) + "~" + probe_mac + "~" + probe_ip);

		printf("portal_soak: %d guests on 4433 (1 request/s each, a new connection every %d), %.0f logins/s, "
		       "%.1f min\n", o.clients, kPerConnection, o.rate, o.minutes);
		fflush(stdout);
		std::atomic<bool> stop{false};
		soak::GuestFigures redirects;
		soak::Guests guests(o.clients, portal, 1000ms, kPerConnection);
		std::thread guest_thread([&] { redirects = guests.run(stop); });

		size_t log_from = lychgate.output().size();	/* its start-up lines are not the run's */
		soak::Memory memory;
		const double run_s = o.minutes * 60;
		const auto start = Clock::now();
		const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / o.rate));
		auto next_sample = start;
		long publish_failures = 0;
		int first = seq + 1;
		for (long i = 0; soak::seconds_since(start) < run_s && !soak::ended_early(); i++) {
			if (Clock::now() >= next_sample) {
				memory.take(lychgate.pid(), soak::seconds_since(start));
				next_sample += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.sample_s));
			}
			std::this_thread::sleep_until(start + i * step);
			int n = static_cast<int>(i % o.clients);
			if (i >= o.clients && !bus.publish("auth.user.offline", offline_record(n)))
				publish_failures++;
			if (!bus.publish("auth.request.auth", login_record(++seq, n, portal)))
				publish_failures++;
		}
		memory.take(lychgate.pid(), soak::seconds_since(start));
		stop = true;
		guest_thread.join();
		int last = seq;
		notes.wait(first, last + 1, 30s);
		long answered = 0, refused = 0;
		for (int s = first; s <= last; s++) {
			bench::Result r = notes.at(s);
			answered += r.code >= 0;
			refused += r.code > 0;
		}
		long logins = last - first + 1, lost = logins - answered;
		bool alive = lychgate.running();

		printf("redirects: %ld requests, %ld answered 302 to the portal page (%.0f/s), %ld connections, "
		       "%ld errors\n", redirects.requests, redirects.redirects, redirects.redirects / run_s,
		       redirects.connections, redirects.errors);
		for (const std::string &e : redirects.first_errors)
			printf("  %s\n", e.c_str());
		printf("logins: %ld published (%.1f/s), %ld answered, %ld refused, %ld lost, %ld publishes failed\n",
		       logins, logins / run_s, answered, refused, lost, publish_failures);
		if (!alive)
			printf("lychgate ended during the run\n%s", lychgate.output().c_str());
		long error_lines = soak::print_lines_with(stdout, "lychgate", lychgate.output().substr(log_from), "] ERROR ");
		double slope = memory.report(stdout, "lychgate", run_s, o.max_slope);
		long errors = redirects.errors + refused + publish_failures + error_lines;
		if (soak::ended_early())
			printf("portal_soak: ended early by a signal\n");
		bool slope_met = !soak::Memory::slope_judged(run_s) || slope <= o.max_slope;
		bool met = !soak::ended_early() && alive && errors == 0 && lost == 0 && slope_met;
		printf("portal_soak: %s (errors %ld, lost logins %ld, VmRSS slope %s)\n", met ? "passed" : "FAILED",
		       errors, lost, soak::Memory::slope_judged(run_s) ? (slope_met ? "met" : "missed") : "not judged");
		return met ? 0 : 1;
	} catch (const std::exception &e) {
		fprintf(stderr, "portal_soak: %s\n", e.what());
		return 1;
	}
}
