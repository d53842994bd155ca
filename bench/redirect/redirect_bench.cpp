/*
 * lychgate's redirect servers against nginx (one worker, "return 302" with
 * lychgate's own Location), measured in the same run, ours and nginx's in
 * turn, from client namespaces on the device's bridge:
 *   - redirects per second on 4433 (wrk -t2, 64 connections) with keep-alive
 *     and with "Connection: close" in the request, for a wireless station
 *     (a "mesh-sta" row with its SSID) and a wired one (on the VLAN bridge
 *     port "vlan10"), and for the wireless one over IPv6 against nginx on
 *     IPv6 too; beside each close rate the resets: the RSTs sent from
 *     the server's port (an nft counter), the device's aborts on close
 *     (nstat) and wrk's read errors;
 *   - the wired keep-alive rate with 10,000 bridge forwarding entries;
 *   - system calls per keep-alive request (strace -c on lychgate's redirect
 *     thread and on nginx's worker);
 *   - the close rate with thousands of TIME_WAIT sockets about, against the
 *     same rate with none kept (the close figures above);
 *   - TLS on 443 against nginx with the same certificate and page: requests
 *     per second with "Connection: close" (wrk, which resumes sessions by
 *     ticket) and full handshakes per second (openssl s_time -new);
 *   - the p99 of redirects, each on a new connection, beside 1,000 idle and
 *     100 slow-header connections of a crowd of 20 guests (http-hold);
 *   - the same p99 for one guest while another floods the server with
 *     4,200 idle connections, reopening those it closes;
 *   - resident memory with 1,000 open connections.
 * The device (broker, dnsmasq, portal-module stand-in, lychgate with the
 * portal on) runs in this process's namespace; nginx beside it with one
 * worker and no access log.
 * usage: redirect_bench [--seconds N] [--connections N] [--pairs N]
 */
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cfm.h"
#include "dbapi_table.h"
#include "device.h"
#include "fw_cmdline.h"
#include "guest.h"
#include "lan.h"
#include "tables/mesh/sta.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tables/vlan.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Guest;
using testsupport::Process;

const char kUsage[] =
	"usage: redirect_bench [--seconds N] [--connections N] [--pairs N]\n"
	"Redirects/s on 4433 with keep-alive and with Connection: close, for a wireless and a\n"
	"wired station and the wireless one over IPv6 (and the resets of each close run),\n"
	"the wired rate with 10000 bridge forwarding entries, system calls per keep-alive request, the close rate with\n"
	"thousands of TIME_WAIT sockets about, TLS requests/s and full handshakes/s on 443,\n"
	"the redirect p99 beside a crowd's 1000 idle + 100 slow-header connections and\n"
	"beside one guest's flood of 4200 idle ones, and resident memory with 1000 open\n"
	"connections, for lychgate and for nginx (one worker, return 302 with the same\n"
	"Location) in the same run. Each rate is the mean of N pairs (4) of wrk runs, ours\n"
	"then nginx's, of N seconds (3) with N connections (64). Run it in a network\n"
	"namespace of its own (scripts/netns-run). Exit status 1 when a target is missed\n"
	"or lychgate does not redirect.\n";

constexpr double kTargetRatio = 0.9;	/* redirects on 4433 against nginx */
constexpr double kTargetTlsRatio = 0.8;
constexpr double kTargetFlat = 0.9;	/* the wired ratio with 10,000 entries against 10 */
constexpr double kTargetSyscalls = 4;
constexpr double kTargetP99Ms = 10;
constexpr long kTargetConnsKib = 1024;
constexpr int kIdle = 1000, kSlow = 100, kFlood = 4200, kProbes = 1000;
constexpr int kFdbEntries = 10000;
/* The crowd: 20 guests, each far below a guest's cap. */
constexpr const char *kCrowdCidr = "192.168.0.100/24";
constexpr int kCrowdFirst = 101, kCrowdMore = 19;
constexpr const char *kFlooderCidr = "192.168.0.30/24";
constexpr const char *kDevice = testsupport::kLanAddress;
/* A wireless station of a portal SSID, and a wired one on the VLAN port of a portal VLAN. */
constexpr const char *kClientCidr = "192.168.0.20/24";
constexpr const char *kClientIp = "192.168.0.20";
constexpr const char *kClientMac = "02:00:00:00:00:20";
constexpr const char *kClientIp6 = "2001:db8:10::20";	/* the same station over IPv6 */
constexpr const char *kSsid = "Bench Guests";
constexpr const char *kWiredCidr = "192.168.0.21/24";
constexpr const char *kWiredIp = "192.168.0.21";
constexpr const char *kWiredMac = "02:00:00:00:00:21";
constexpr const char *kWiredPort = "vlan10";
constexpr int kVid = 10;
constexpr const char *kVlanName = "guests";
constexpr int kNginxHttp = 8080, kNginxHttps = 8443;
/* Where lychgate keeps the certificate of port 443 it made at first start. */
constexpr const char *kCertFile = "/cfg/https/server.crt";
constexpr const char *kKeyFile = "/cfg/https/server.key";

/* One wrk run and what the device's TCP stack did meanwhile. */
struct Wrk {
	double rate = 0;
	long requests = 0;
	long read_errors = 0, other_errors = 0;	/* wrk's socket errors */
	long rsts = 0, aborts = 0;	/* RSTs from the server's port, the device's TcpExtTCPAbortOnClose */
	std::string errors;	/* wrk's error lines, "" when none */
};

bool add_station(db_table_t *sta, const char *mac, const char *ip, int band, const char *ssid)
{
	db_val_t s[MESH_STA_COL_NUM] = {};
	s[MESH_STA_COL_MAC].s = const_cast<char *>(mac);
	s[MESH_STA_COL_IP].s = const_cast<char *>(ip);
	s[MESH_STA_COL_FREQ_BAND].i = band;
	s[MESH_STA_COL_SSID].s = const_cast<char *>(ssid);
	return sta->add(sta, s) > 0;
}

bool add_interface(db_table_t *inf, const char *name, int wireless, int id)
{
	db_val_t i[PORTAL_INF_COL_NUM] = {};
	i[PORTAL_INF_COL_INF].s = const_cast<char *>(name);
	i[PORTAL_INF_COL_WIRELESS].i = wireless;
	i[PORTAL_INF_COL_AUTHID].i = id;
	return inf->add(inf, i) > 0;
}

/*
 * Rows as the web server, the VLAN manager and the mesh manager write them:
 * one portal guards the SSID of the wireless client and the VLAN of the
 * wired one's port.
 */
bool add_rows()
{
	db_table_t *auth = get_portal_auth_table(), *inf = get_portal_interface_table(), *sta = get_mesh_sta_table(),
		   *vlan = get_vlan_table();
	if (!auth || !inf || !sta || !vlan)
		return false;
	db_val_t a[PORTAL_COL_NUM] = {};
	a[PORTAL_COL_NAME].s = const_cast<char *>("bench");
	a[PORTAL_COL_AUTH_TYPE].i = WEB_AUTH_TYPE_NO_PASSWORD;
	a[PORTAL_COL_EXPIRE_TIME].i = 24;
	int id = auth->add(auth, a);
	db_val_t v[VLAN_COL_NUM] = {};
	v[VLAN_COL_VID].i = kVid;
	v[VLAN_COL_NAME].s = const_cast<char *>(kVlanName);
	return id > 0 && vlan->add(vlan, v) > 0 && add_interface(inf, kSsid, 1, id) &&
	       add_interface(inf, kVlanName, 0, id) && add_station(sta, kClientMac, kClientIp, 2, kSsid) &&
	       add_station(sta, kWiredMac, kWiredIp, 0, "");
}

/* The Location of lychgate's answer to the client at `device` (an IPv6 one in brackets), "" when it gives none. */
std::string lychgate_location(const Guest &client, const std::string &device = kDevice)
{
	std::string head;
	client.run("curl -s -m 3 -o /dev/null -D - --connect-to example.test:80:" + device +
		   ":4433 'http://example.test/a?b=c'", &head);
	std::smatch m;
	return std::regex_search(head, m, std::regex("^HTTP/1.1 302 .*\r\n(.*\r\n)*Location: ([^\r]*)\r\n")) ? m[2].str()
													    : "";
}

/* A Location without its redirect counter, which each 302 moves on. */
std::string without_count(const std::string &location)
{
	return location.substr(0, location.find("&rd="));
}

std::string nginx_conf(const testsupport::DeviceRoot &root, const std::string &location)
{
	std::string var = root.host("/var/nginx");
	return "worker_processes 1;\nuser root;\ndaemon off;\npid " + var + "/nginx.pid;\n"
	       "error_log " + var + "/error.log;\nworker_rlimit_nofile 8192;\n"
	       "events { worker_connections 4096; }\n"
	       "http {\n  access_log off;\n"
	       "  client_body_temp_path " + var + "/body;\n  proxy_temp_path " + var + "/proxy;\n"
	       "  fastcgi_temp_path " + var + "/fastcgi;\n  uwsgi_temp_path " + var + "/uwsgi;\n"
	       "  scgi_temp_path " + var + "/scgi;\n"
	       "  server {\n    listen " + std::to_string(kNginxHttp) + ";\n    listen [::]:" + std::to_string(kNginxHttp) +
	       ";\n"
	       "    location / { return 302 \"" + location + "\"; }\n  }\n"
	       "  server {\n    listen " + std::to_string(kNginxHttps) + " ssl;\n"
	       "    ssl_certificate " + root.host(kCertFile) + ";\n"
	       "    ssl_certificate_key " + root.host(kKeyFile) + ";\n"
	       /* like for like: nginx 1.22 offers no TLS 1.3 unless told, lychgate does */
	       "    ssl_protocols TLSv1.2 TLSv1.3;\n"
	       "    location / { root " + root.host("/webroot") + "; try_files /portal_https2http.html =404; }\n"
	       "  }\n}\n";
}

/*
 * Both servers share the device's namespace, and one's sockets may still
 * reset after its run ended: each server's RSTs are counted by the port
 * they leave from, on both stacks, kernel-made ones too.
 */
void count_resets_by_port()
{
	std::string rules = "add table inet bench_resets\n"
			    "add chain inet bench_resets out { type filter hook output priority 0; policy accept; }\n";
	for (int port : {4433, kNginxHttp})
		rules += "add counter inet bench_resets from" + std::to_string(port) + "\n" +
			 "add rule inet bench_resets out tcp sport " + std::to_string(port) +
			 " tcp flags & rst == rst counter name from" + std::to_string(port) + "\n";
	if (testsupport::run_cmd("nft -f - <<'EOF'\n" + rules + "EOF") != 0)
		throw std::runtime_error("cannot count resets");
}

/* The RSTs sent from `port` so far, and the device's TcpExtTCPAbortOnClose. */
void tcp_resets(const testsupport::DeviceRoot &root, int port, long *rsts, long *aborts)
{
	std::string out;
	testsupport::run_cmd("nft list counter inet bench_resets from" + std::to_string(port) + " 2>/dev/null", &out);
	std::smatch m;
	*rsts = std::regex_search(out, m, std::regex("packets ([0-9]+)")) ? atol(m[1].str().c_str()) : 0;
	testsupport::run_cmd("NSTAT_HISTORY=" + root.host("/var/nstat.history") + " nstat -asz TcpExtTCPAbortOnClose",
			     &out);
	*aborts = std::regex_search(out, m, std::regex("TcpExtTCPAbortOnClose\\s+([0-9]+)")) ? atol(m[1].str().c_str())
											       : 0;
}

/* The port of an http URL. */
int port_of(const std::string &url)
{
	std::smatch m;
	return std::regex_search(url, m, std::regex("\\]?:([0-9]+)/")) ? atoi(m[1].str().c_str()) : 80;
}

struct WrkLoad {
	int seconds, connections;
};

Wrk wrk(const testsupport::DeviceRoot &root, const Guest &client, const std::string &url, bool close,
	const WrkLoad &load)
{
	long rsts0, aborts0;
	int port = port_of(url);
	tcp_resets(root, port, &rsts0, &aborts0);
	std::string out;
	client.run("wrk -t2 -c" + std::to_string(load.connections) + " -d" + std::to_string(load.seconds) +
		   "s -H 'Host: example.test'" + (close ? " -H 'Connection: close'" : "") + " '" + url + "' 2>&1",
		   &out);
	Wrk w;
	tcp_resets(root, port, &w.rsts, &w.aborts);
	w.rsts -= rsts0;
	w.aborts -= aborts0;
	std::smatch m;
	if (std::regex_search(out, m, std::regex("Requests/sec:\\s*([0-9.]+)")))
		w.rate = atof(m[1].str().c_str());
	if (std::regex_search(out, m, std::regex("([0-9]+) requests in")))
		w.requests = atol(m[1].str().c_str());
	if (std::regex_search(out, m,
			      std::regex("Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+)"))) {
		w.read_errors = atol(m[2].str().c_str());
		w.other_errors = atol(m[1].str().c_str()) + atol(m[3].str().c_str()) + atol(m[4].str().c_str());
	}
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);)
		if (line.find("errors") != std::string::npos || line.find("Non-2xx") != std::string::npos)
			w.errors += line + "\n";
	if (!w.rate)
		w.errors += out;
	return w;
}

/* The sums of N runs; the rate their mean. */
struct Runs {
	Wrk sum;
	int n = 0;
	void add(const Wrk &w)
	{
		sum.rate += w.rate;
		sum.requests += w.requests;
		sum.read_errors += w.read_errors;
		sum.other_errors += w.other_errors;
		sum.rsts += w.rsts;
		sum.aborts += w.aborts;
		if (sum.errors.empty())
			sum.errors = w.errors;
		n++;
	}
	double rate() const { return n ? sum.rate / n : 0; }
};

/* `pairs` runs of each, ours first, in turn. */
void alternate(const testsupport::DeviceRoot &root, const Guest &client, const std::string &ours,
	       const std::string &theirs, bool close, const WrkLoad &load, int pairs, bool ready, Runs &o, Runs &t)
{
	for (int i = 0; i < pairs; i++) {
		if (ready)
			o.add(wrk(root, client, ours, close, load));
		t.add(wrk(root, client, theirs, close, load));
	}
}

/*
 * Full TLS handshakes per second: parallel "openssl s_time -new" clients,
 * each making a new session per connection (wrk resumes by ticket).
 */
double full_handshakes(const Guest &client, int port, int seconds)
{
	const int clients = 8;
	std::string out;
	auto t0 = std::chrono::steady_clock::now();
	client.run("for i in $(seq " + std::to_string(clients) + "); do openssl s_time -connect " + kDevice + ":" +
		   std::to_string(port) + " -new -time " + std::to_string(seconds) +
		   " 2>&1 | grep 'real seconds' & done; wait", &out);
	double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	long total = 0;
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);)
		total += atol(line.c_str());
	return elapsed > 0 ? static_cast<double>(total) / elapsed : 0;
}

struct Probe {
	double p50 = 0, p99 = 0;
	int answered = 0;
	std::string line;
};

/* The guest's own addresses and `more` from 192.168.0.`first`, for http-hold's --from. */
std::string add_addresses(const Guest &guest, int first, int more)
{
	std::string sources = guest.ip();
	for (int i = first; i < first + more; i++) {
		std::string ip = "192.168.0." + std::to_string(i);
		guest.run("ip addr add " + ip + "/24 dev eth0");
		sources += "," + ip;
	}
	return sources;
}

/* `idle` silent and `slow` half-sent connections from `sources`, held until the process ends. */
std::unique_ptr<Process> hold(const testsupport::DeviceRoot &root, const Guest &from, int port, int idle, int slow,
			      const std::string &sources)
{
	auto p = from.start({testsupport::bin_dir() + "/http-hold", kDevice, std::to_string(port), "--idle",
			     std::to_string(idle), "--slow", std::to_string(slow), "--hold", "600", "--from", sources},
			    root.host("/var/hold-" + from.port() + "-" + std::to_string(port) + ".log"));
	if (!p->wait_for_output("holding", 60s))
		fprintf(stderr, "redirect_bench: the held connections did not open\n%s", p->output().c_str());
	return p;
}

/* The client's redirects, each on a new connection, 200 a second. */
Probe probe(const Guest &client, int port)
{
	std::string out;
	client.run(testsupport::bin_dir() + "/http-hold " + kDevice + " " + std::to_string(port) + " --probe " +
		   std::to_string(kProbes) + " --rate 200 --path '/a?b=c'", &out);
	Probe p;
	std::smatch m;
	if (std::regex_search(out, m,
			      std::regex("probe .*answered=([0-9]+) .*p50_ms=([0-9.]+) p99_ms=([0-9.]+).*"))) {
		p.answered = atoi(m[1].str().c_str());
		p.p50 = atof(m[2].str().c_str());
		p.p99 = atof(m[3].str().c_str());
		p.line = m[0].str();
	} else
		p.line = out;
	return p;
}

/* The client's probe while `from` holds its connections to the same port. */
Probe probe_beside(const testsupport::DeviceRoot &root, const Guest &client, const Guest &from, int port, int idle,
		   int slow, const std::string &sources)
{
	auto held = hold(root, from, port, idle, slow, sources);
	return probe(client, port);
}

long rss_kib(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(in, line);)
		if (line.rfind("VmRSS:", 0) == 0)
			return atol(line.c_str() + 6);
	return 0;
}

/* nginx's worker: the master's only child. */
pid_t child_of(pid_t parent)
{
	std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
	pid_t child = 0;
	in >> child;
	return child;
}

/* Resident memory of each pid before and with 1,000 open connections of the crowd to its port. */
void rss_with_connections(const testsupport::DeviceRoot &root, const Guest &crowd, const std::string &sources,
			  pid_t pid, int port, long *before, long *with)
{
	*before = rss_kib(pid);
	auto held = hold(root, crowd, port, kIdle, 0, sources);
	std::this_thread::sleep_for(1s);
	*with = rss_kib(pid);
}

/* The thread of `pid` named `name`, or 0. */
pid_t thread_named(pid_t pid, const std::string &name)
{
	std::string dir = "/proc/" + std::to_string(pid) + "/task";
	std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
	for (dirent *e; d && (e = readdir(d.get()));) {
		std::ifstream in(dir + "/" + e->d_name + "/comm");
		std::string comm;
		if (std::getline(in, comm) && comm == name)
			return static_cast<pid_t>(atol(e->d_name));
	}
	return 0;
}

/* System calls of `tid` (strace -c -f) per request of a keep-alive wrk run; 0 when not measured. */
double syscalls_per_request(const testsupport::DeviceRoot &root, const Guest &client, pid_t tid,
			    const std::string &url, const WrkLoad &load, std::string *top)
{
	if (!tid)
		return 0;
	const std::string out = root.host("/var/strace-" + std::to_string(tid) + ".txt");
	Process strace({"strace", "-c", "-f", "-q", "-o", out, "-p", std::to_string(tid)},
		       root.host("/var/strace.log"));
	std::this_thread::sleep_for(500ms);	/* attached */
	Wrk w = wrk(root, client, url, false, load);
	strace.signal(SIGINT);
	strace.wait(10s);
	std::ifstream in(out);
	long calls = 0;
	std::vector<std::pair<long, std::string>> each;
	for (std::string line; std::getline(in, line);) {
		std::istringstream f(line);
		double pct, secs;
		long usecs, n;
		if (!(f >> pct >> secs >> usecs >> n))
			continue;
		std::string rest, word;
		while (f >> word)
			rest = word;
		if (rest == "total")
			calls = n;
		else
			each.emplace_back(n, rest);
	}
	std::sort(each.rbegin(), each.rend());
	for (size_t i = 0; i < each.size() && i < 5 && w.requests; i++) {
		char part[64];
		snprintf(part, sizeof(part), "%s%s %.2f", i ? ", " : "", each[i].second.c_str(),
			 static_cast<double>(each[i].first) / w.requests);
		*top += part;
	}
	return w.requests ? static_cast<double>(calls) / w.requests : 0;
}

/* TIME_WAIT sockets of this namespace on local `port`, or on any (0). */
long time_wait_sockets(int port)
{
	std::string out;
	testsupport::run_cmd("ss -Htan state time-wait" +
			     (port ? " '( sport = :" + std::to_string(port) + " )'" : std::string()) + " | wc -l",
			     &out);
	return atol(out.c_str());
}

void set_time_wait_buckets(long n)
{
	testsupport::run_cmd("sysctl -qw net.ipv4.tcp_max_tw_buckets=" + std::to_string(n));
}

long time_wait_buckets()
{
	std::string out;
	testsupport::run_cmd("sysctl -n net.ipv4.tcp_max_tw_buckets", &out);
	return atol(out.c_str());
}

/* `entries` static forwarding entries on `port` of br0, in one batch. */
bool fill_fdb(const testsupport::DeviceRoot &root, const std::string &port, int entries)
{
	std::string batch;
	for (int i = 0; i < entries; i++) {
		char line[96];
		snprintf(line, sizeof(line), "fdb add 02:10:00:%02x:%02x:%02x dev %s master static\n", (i >> 16) & 0xff,
			 (i >> 8) & 0xff, i & 0xff, port.c_str());
		batch += line;
	}
	root.write_file("/var/fdb.batch", batch);
	return testsupport::run_cmd("bridge -batch " + root.host("/var/fdb.batch")) == 0;
}

long fdb_entries()
{
	std::string out;
	testsupport::run_cmd("bridge fdb show br br0 | wc -l", &out);
	return atol(out.c_str());
}

const char *verdict(bool met) { return met ? "met" : "missed"; }

double ratio_of(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

/* Prints one rate beside nginx's; whether the ratio meets `target`. */
bool compare(const std::string &what, double ours, double theirs, double target)
{
	double ratio = ratio_of(ours, theirs);
	printf("%-44s lychgate %9.0f/s  nginx %9.0f/s  ratio %.2f (target >= %.2f: %s)\n", what.c_str(), ours,
	       theirs, ratio, target, verdict(ratio >= target));
	fflush(stdout);
	return ratio >= target;
}

/* wrk's socket errors of all the runs, and its other error lines of the first. */
void print_errors(const Runs &o, const Runs &t)
{
	if (o.sum.read_errors || o.sum.other_errors || t.sum.read_errors || t.sum.other_errors)
		printf("  wrk socket errors: lychgate %ld read, %ld others; nginx %ld read, %ld others\n",
		       o.sum.read_errors, o.sum.other_errors, t.sum.read_errors, t.sum.other_errors);
	for (const Runs *r : {&o, &t}) {
		std::istringstream lines(r->sum.errors);
		for (std::string line; std::getline(lines, line);)
			if (line.find("Socket errors") == std::string::npos)
				printf("  %s: %s\n", r == &o ? "lychgate" : "nginx", line.c_str());
	}
}

/* The resets of close runs beside the rate; whether lychgate's are 0. */
bool print_resets(const Runs &o, const Runs &t)
{
	bool none = o.n && !o.sum.rsts && !o.sum.aborts && !o.sum.read_errors;
	printf("  resets: lychgate %ld RST, %ld aborts on close, %ld read errors; "
	       "nginx %ld, %ld, %ld (target 0: %s)\n",
	       o.sum.rsts, o.sum.aborts, o.sum.read_errors, t.sum.rsts, t.sum.aborts, t.sum.read_errors,
	       verdict(none));
	return none;
}

} // namespace

int main(int argc, char **argv)
{
	int seconds = 3, connections = 64, pairs = 4;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--help") {
			fputs(kUsage, stdout);
			return 0;
		}
		if (i + 1 < argc && (a == "--seconds" || a == "--connections" || a == "--pairs")) {
			(a == "--seconds" ? seconds : a == "--pairs" ? pairs : connections) = atoi(argv[++i]);
			continue;
		}
		fw_bad_argument("redirect_bench", argv[i]);
		fputs(kUsage, stderr);
		return 2;
	}
	if (seconds <= 0 || connections <= 0 || pairs <= 0) {
		fputs(kUsage, stderr);
		return 2;
	}
	const WrkLoad load{seconds, connections};

	try {
		testsupport::DeviceRoot root;
		prod_cfm_set_val("debug.lychgate", "2");	/* error lines only, as in service */
		prod_cfm_set_val("debug.portal", "2");
		// The portal on, as in service: the module loaded and configured, the alias up.
		prod_cfm_set_val("portal.auth.init", "1");
		prod_cfm_set_val("portal.en", "1");
		/*
		 * wrk's connections all come from one guest: at the per-guest cap
		 * (64) its close runs would meet the cap's turnover, which nginx
		 * has none of; the flood row still meets it, a few times over
		 */
		prod_cfm_set_val("https.server.conns.guest", std::to_string(std::max(64, 2 * connections)).c_str());
		prod_cfm_commit();
		root.write_file("/webroot/portal_https2http.html",
				"<html><head><script>location.replace('http://' + location.host + '/')</script>"
				"</head><body>Continue over <a href=\"/\">http</a>.</body></html>\n");
		testsupport::ensure_bridge(std::string(kDevice) + "/24");
		testsupport::add_lan_ipv6();
		testsupport::Broker broker(root);
		testsupport::Dnsmasq dns(root);
		Process portald({testsupport::bin_dir() + "/portald"}, root.host("/var/portald.log"));
		if (!testsupport::eventually([] {
			    return testsupport::run_cmd(testsupport::bin_dir() + "/portalctl state >/dev/null 2>&1") == 0;
		    }) || !add_rows()) {
			fprintf(stderr, "redirect_bench: the device did not come up\n");
			return 1;
		}
		Process lychgate({testsupport::bin_dir() + "/lychgate"}, root.host("/var/lychgate.log"));
		Guest client("sta1", kClientCidr, kClientMac);
		client.run(std::string("ip -6 addr add ") + kClientIp6 + "/64 dev eth0 nodad");
		Guest wired(kWiredPort, kWiredCidr, kWiredMac);
		Guest crowd("sta2", kCrowdCidr);
		Guest flooder("sta3", kFlooderCidr);
		const std::string crowd_sources = add_addresses(crowd, kCrowdFirst, kCrowdMore);
		bool ready = testsupport::wait_port_open(4433, 10s) && testsupport::wait_port_open(443, 5s);
		std::string location = ready ? lychgate_location(client) : "";
		if (location.empty()) {
			fprintf(stderr, "redirect_bench: lychgate gives no 302 on 4433; nginx alone follows\n");
			location = "http://192.168.244.244/authManage/webpage_showpic.html?ID=1?data="
				   "http%3A%2F%2Fexample.test%3A80%2Fa%3Fb%3Dc&rd=1";
			ready = false;
		} else if (lychgate_location(wired).empty()) {
			fprintf(stderr, "redirect_bench: lychgate gives the wired station no 302\n");
			ready = false;
		} else if (without_count(lychgate_location(client, std::string("[") + testsupport::kLanAddress6 + "]")) !=
			   without_count(location)) {
			fprintf(stderr, "redirect_bench: lychgate gives the station over IPv6 not its 302\n");
			ready = false;
		}
		if (!root.exists(kCertFile)) {
			ready = false;
			fprintf(stderr, "redirect_bench: no certificate of lychgate's; nginx gets one of its own\n");
			root.write_file(kCertFile, "");
			testsupport::run_cmd("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=portal -keyout " +
					     root.host(kKeyFile) + " -out " + root.host(kCertFile) + " 2>/dev/null");
		}
		root.write_file("/var/nginx/nginx.conf", nginx_conf(root, location));
		Process nginx({"nginx", "-e", root.host("/var/nginx/error.log"), "-c", root.host("/var/nginx/nginx.conf")},
			      root.host("/var/nginx/out.log"));
		/* a SIGKILL of the master (the Process's end) would leave its worker running in the namespace */
		struct StopFirst {
			Process &p;
			~StopFirst()
			{
				p.signal(SIGTERM);
				p.wait(5s);
			}
		} stop_nginx{nginx};
		if (!testsupport::wait_port_open(kNginxHttp, 10s) || !testsupport::wait_port_open(kNginxHttps, 5s)) {
			fprintf(stderr, "redirect_bench: nginx did not start\n%s", nginx.output().c_str());
			return 1;
		}
		count_resets_by_port();

		const std::string lg = std::string("http://") + kDevice + ":4433/a?b=c";
		const std::string ng = std::string("http://") + kDevice + ":" + std::to_string(kNginxHttp) + "/a?b=c";
		const std::string lg6 = std::string("http://[") + testsupport::kLanAddress6 + "]:4433/a?b=c";
		const std::string ng6 = std::string("http://[") + testsupport::kLanAddress6 + "]:" +
					std::to_string(kNginxHttp) + "/a?b=c";
		const std::string lgs = std::string("https://") + kDevice + ":443/any/path";
		const std::string ngs = std::string("https://") + kDevice + ":" + std::to_string(kNginxHttps) + "/any/path";
		bool met = ready;
		// Memory first, while no load has grown either server's heap.
		long lb = 0, lw = 0, nb = 0, nw = 0;
		if (ready)
			rss_with_connections(root, crowd, crowd_sources, lychgate.pid(), 4433, &lb, &lw);
		rss_with_connections(root, crowd, crowd_sources, child_of(nginx.pid()), kNginxHttp, &nb, &nw);
		bool rss_met = ready && lw - lb <= kTargetConnsKib;
		printf("resident memory with %d open connections: lychgate %ld KiB (%+ld KiB for them, target <= %ld: %s), "
		       "nginx worker %ld KiB (%+ld KiB)\n",
		       kIdle, lw, lw - lb, kTargetConnsKib, verdict(rss_met), nw, nw - nb);
		met = met && rss_met;

		/* The close figures without TIME_WAIT sockets; those come in a figure of their own. */
		const long tw_buckets = time_wait_buckets();
		set_time_wait_buckets(0);
		printf("redirects on 4433: wrk -t2 -c%d, %d pairs of %d s runs, lychgate then nginx, from client namespaces "
		       "over veths on br0 (%ld bridge forwarding entries)\n",
		       connections, pairs, seconds, fdb_entries());
		struct Path {
			const char *name;
			const Guest &client;
			const std::string &ours, &theirs;
		} paths[] = {{"wireless", client, lg, ng}, {"wired", wired, lg, ng}, {"wireless over IPv6", client, lg6, ng6}};
		Runs wired_ka_ours, wired_ka_theirs, close_ours, close_theirs;
		for (const Path &p : paths)
			for (bool close : {false, true}) {
				Runs o, t;
				alternate(root, p.client, p.ours, p.theirs, close, load, pairs, ready, o, t);
				met = compare(std::string(p.name) + (close ? ", Connection: close" : ", keep-alive"), o.rate(),
					      t.rate(), kTargetRatio) && met;
				if (close)
					met = print_resets(o, t) && met;
				print_errors(o, t);
				if (close && &p.client == &client && &p.ours == &lg) {
					close_ours = o;
					close_theirs = t;
				}
				if (!close && &p.client == &wired) {
					wired_ka_ours = o;
					wired_ka_theirs = t;
				}
			}

		{
			Guest fill("fdbfill", "192.168.0.40/24");
			if (!fill_fdb(root, fill.port(), kFdbEntries - static_cast<int>(fdb_entries())))
				fprintf(stderr, "redirect_bench: the bridge took not all forwarding entries\n");
			long entries = fdb_entries();
			Runs o, t;
			alternate(root, wired, lg, ng, false, load, pairs, ready, o, t);
			met = compare("wired, keep-alive, " + std::to_string(entries) + " bridge entries", o.rate(), t.rate(),
				      kTargetRatio) && met;
			print_errors(o, t);
			double few = ratio_of(wired_ka_ours.rate(), wired_ka_theirs.rate()),
			       many = ratio_of(o.rate(), t.rate());
			bool flat = ready && few > 0 && many >= kTargetFlat * few && many <= few / kTargetFlat;
			printf("  ratio with %ld entries %.2f against %.2f with few (target within 10%%: %s)\n", entries, many,
			       few, verdict(flat));
			met = met && flat;
		}

		std::string ours_top, theirs_top;
		double ours_calls = ready ? syscalls_per_request(root, client, thread_named(lychgate.pid(), "redirect1"),
								 lg, load, &ours_top)
					  : 0;
		double theirs_calls = syscalls_per_request(root, client, child_of(nginx.pid()), ng, load, &theirs_top);
		bool calls_met = ours_calls > 0 && ours_calls <= kTargetSyscalls;
		printf("system calls per keep-alive request (strace -c -f, one wrk run): lychgate %.2f, nginx %.2f "
		       "(target <= %.0f: %s)\n  lychgate: %s\n  nginx:    %s\n",
		       ours_calls, theirs_calls, kTargetSyscalls, verdict(calls_met), ours_top.c_str(), theirs_top.c_str());
		met = met && calls_met;

		/*
		 * TIME_WAIT sockets about: close runs of both servers from the same
		 * client before each measured pair leave theirs (a server that resets
		 * rather than closes leaves none of its own).
		 */
		set_time_wait_buckets(tw_buckets);
		Runs tw_ours, tw_theirs;
		long tw_all = 0, tw_own_ours = 0, tw_own_theirs = 0;
		for (int i = 0; i < pairs; i++) {
			if (ready)
				wrk(root, client, lg, true, load);
			wrk(root, client, ng, true, load);
			tw_all += time_wait_sockets(0);
			tw_own_ours += time_wait_sockets(4433);
			tw_own_theirs += time_wait_sockets(kNginxHttp);
			if (ready)
				tw_ours.add(wrk(root, client, lg, true, load));
			tw_theirs.add(wrk(root, client, ng, true, load));
		}
		double tw_ratio_ours = ratio_of(tw_ours.rate(), close_ours.rate()),
		       tw_ratio_theirs = ratio_of(tw_theirs.rate(), close_theirs.rate());
		bool tw_met = ready && tw_ratio_ours >= kTargetRatio;
		printf("Connection: close with %ld TIME_WAIT sockets about (wireless; %ld on 4433, %ld on nginx's port):\n"
		       "  lychgate %.0f/s, %.2f of its rate without them (target >= %.2f: %s); nginx %.0f/s, %.2f\n",
		       tw_all / pairs, tw_own_ours / pairs, tw_own_theirs / pairs, tw_ours.rate(), tw_ratio_ours,
		       kTargetRatio, verdict(tw_met), tw_theirs.rate(), tw_ratio_theirs);
		met = met && tw_met;
		compare("  with them, against nginx", tw_ours.rate(), tw_theirs.rate(), kTargetRatio);
		print_resets(tw_ours, tw_theirs);
		set_time_wait_buckets(0);

		Runs tls_ours, tls_theirs;
		alternate(root, client, lgs, ngs, true, load, pairs, ready, tls_ours, tls_theirs);
		met = compare("TLS requests on 443, Connection: close", tls_ours.rate(), tls_theirs.rate(),
			      kTargetTlsRatio) && met;
		print_errors(tls_ours, tls_theirs);
		double full = ready ? full_handshakes(client, 443, seconds) : 0;
		met = compare("full TLS handshakes on 443 (s_time -new)", full, full_handshakes(client, kNginxHttps, seconds),
			      kTargetTlsRatio) && met;
		set_time_wait_buckets(tw_buckets);

		Probe ours = ready ? probe_beside(root, client, crowd, 4433, kIdle, kSlow, crowd_sources) : Probe{};
		Probe theirs = probe_beside(root, client, crowd, kNginxHttp, kIdle, kSlow, crowd_sources);
		printf("redirect, new connection, 200/s, beside %d idle + %d slow-header connections of 20 guests:\n",
		       kIdle, kSlow);
		printf("  lychgate: %s\n  nginx:    %s\n", ours.line.c_str(), theirs.line.c_str());
		bool p99_met = ready && ours.p99 > 0 && ours.p99 <= kTargetP99Ms;
		printf("  p99 lychgate %.2f ms, nginx %.2f ms (target <= %.0f ms: %s)\n", ours.p99, theirs.p99, kTargetP99Ms,
		       verdict(p99_met));
		met = met && p99_met;

		/*
		 * lychgate alone: nginx has no cap of a guest's own, and the flood
		 * is more than its 4096 connections, so each of its probes would
		 * wait out the limit
		 */
		Probe flooded = ready ? probe_beside(root, client, flooder, 4433, kFlood, 0, flooder.ip()) : Probe{};
		printf("redirect of one guest, new connection, 200/s, while another guest holds %d idle connections,\n"
		       "reopening those closed:\n  lychgate: %s\n",
		       kFlood, flooded.line.c_str());
		bool flood_met = ready && flooded.answered == kProbes && flooded.p99 <= kTargetP99Ms;
		printf("  every redirect answered, p99 <= %.0f ms: %s\n", kTargetP99Ms, verdict(flood_met));
		met = met && flood_met;

		if (!ready)
			printf("lychgate figures missing: its redirect servers did not answer\n");
		printf("all targets: %s\n", verdict(met));
		fflush(stdout);
		return met ? 0 : 1;
	} catch (const std::exception &e) {
		fprintf(stderr, "redirect_bench: %s\n", e.what());
		return 1;
	}
}
