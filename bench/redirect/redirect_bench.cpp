/*
 * lychgate's redirect servers against nginx, measured in the same run from
 * a client namespace on the device's bridge:
 *   - redirects per second on 4433 (wrk, 64 connections), keep-alive and
 *     "Connection: close", against nginx's "return 302" with the same Location;
 *   - TLS on 443 against nginx with the same certificate and page: requests
 *     per second with "Connection: close" (wrk, which resumes sessions by
 *     ticket) and full handshakes per second (openssl s_time -new);
 *   - the p99 of redirects, each on a new connection, beside 1,000 idle and
 *     100 slow-header connections of a crowd of 20 guests (http-hold);
 *   - the same p99 for one guest while another floods the server with
 *     4,200 idle connections, reopening those it closes;
 *   - resident memory with 1,000 open connections.
 * The device (broker, dnsmasq, portal-module stand-in, lychgate with the
 * portal on) runs in this process's namespace; nginx beside it with one worker and no access log.
 * usage: redirect_bench [--seconds N] [--connections N]
 */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "cfm.h"
#include "dbapi_table.h"
#include "device.h"
#include "fw_cmdline.h"
#include "guest.h"
#include "lan.h"
#include "tables/mesh/sta.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Guest;
using testsupport::Process;

const char kUsage[] =
	"usage: redirect_bench [--seconds N] [--connections N]\n"
	"Redirects/s on 4433 (keep-alive and Connection: close), TLS requests/s and full\n"
	"handshakes/s on 443,\n"
	"the redirect p99 beside a crowd's 1000 idle + 100 slow-header connections and\n"
	"beside one guest's flood of 4200 idle ones, and resident memory with 1000 open\n"
	"connections, for lychgate and for nginx (one worker, return 302 with the same\n"
	"Location) in the same run. Each wrk run lasts N seconds (5) with N connections\n"
	"(64). Run it in a network namespace of its own (scripts/netns-run). Exit\n"
	"status 1 when a target (ratio >= 0.8, p99 <= 10 ms, every redirect beside the\n"
	"flood answered) is missed or lychgate does not redirect.\n";

constexpr double kTargetRatio = 0.8;
constexpr double kTargetP99Ms = 10;
constexpr int kIdle = 1000, kSlow = 100, kFlood = 4200, kProbes = 1000;
/* The crowd: 20 guests, each far below a guest's cap. */
constexpr const char *kCrowdCidr = "192.168.0.100/24";
constexpr int kCrowdFirst = 101, kCrowdMore = 19;
constexpr const char *kFlooderCidr = "192.168.0.30/24";
constexpr const char *kDevice = testsupport::kLanAddress;
constexpr const char *kClientCidr = "192.168.0.20/24";
constexpr const char *kClientMac = "02:00:00:00:00:20";
constexpr const char *kSsid = "Bench Guests";
constexpr int kNginxHttp = 8080, kNginxHttps = 8443;
/* Where lychgate keeps the certificate of port 443 it made at first start. */
constexpr const char *kCertFile = "/cfg/https/server.crt";
constexpr const char *kKeyFile = "/cfg/https/server.key";

struct Wrk {
	double rate = 0;
	std::string errors;	/* wrk's error lines, "" when none */
};

/* Rows as the web server and the mesh manager write them: the client is a wireless station of a portal SSID. */
bool add_rows()
{
	db_table_t *auth = get_portal_auth_table(), *inf = get_portal_interface_table(), *sta = get_mesh_sta_table();
	if (!auth || !inf || !sta)
		return false;
	db_val_t a[PORTAL_COL_NUM] = {};
	a[PORTAL_COL_NAME].s = const_cast<char *>("bench");
	a[PORTAL_COL_AUTH_TYPE].i = WEB_AUTH_TYPE_NO_PASSWORD;
	a[PORTAL_COL_EXPIRE_TIME].i = 24;
	int id = auth->add(auth, a);
	db_val_t i[PORTAL_INF_COL_NUM] = {};
	i[PORTAL_INF_COL_INF].s = const_cast<char *>(kSsid);
	i[PORTAL_INF_COL_WIRELESS].i = 1;
	i[PORTAL_INF_COL_AUTHID].i = id;
	db_val_t s[MESH_STA_COL_NUM] = {};
	s[MESH_STA_COL_MAC].s = const_cast<char *>(kClientMac);
	s[MESH_STA_COL_IP].s = const_cast<char *>("192.168.0.20");
	s[MESH_STA_COL_FREQ_BAND].i = 2;
	s[MESH_STA_COL_SSID].s = const_cast<char *>(kSsid);
	return id > 0 && inf->add(inf, i) > 0 && sta->add(sta, s) > 0;
}

/* The Location of lychgate's answer to the client, "" when it gives none. */
std::string lychgate_location(const Guest &client)
{
	std::string head;
	client.run("curl -s -m 3 -o /dev/null -D - --connect-to example.test:80:" + std::string(kDevice) +
		   ":4433 'http://example.test/a?b=c'", &head);
	std::smatch m;
	return std::regex_search(head, m, std::regex("^HTTP/1.1 302 .*\r\n(.*\r\n)*Location: ([^\r]*)\r\n")) ? m[2].str()
													    : "";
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
	       "  server {\n    listen " + std::to_string(kNginxHttp) + ";\n"
	       "    location / { return 302 \"" + location + "\"; }\n  }\n"
	       "  server {\n    listen " + std::to_string(kNginxHttps) + " ssl;\n"
	       "    ssl_certificate " + root.host(kCertFile) + ";\n"
	       "    ssl_certificate_key " + root.host(kKeyFile) + ";\n"
	       /* like for like: nginx 1.22 offers no TLS 1.3 unless told, lychgate does */
	       "    ssl_protocols TLSv1.2 TLSv1.3;\n"
	       "    location / { root " + root.host("/webroot") + "; try_files /portal_https2http.html =404; }\n"
	       "  }\n}\n";
}

Wrk wrk(const Guest &client, const std::string &url, bool close, int seconds, int connections)
{
	std::string out;
	client.run("wrk -t4 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
		   "s -H 'Host: example.test'" + (close ? " -H 'Connection: close'" : "") + " '" + url + "' 2>&1",
		   &out);
	Wrk w;
	std::smatch m;
	if (std::regex_search(out, m, std::regex("Requests/sec:\\s*([0-9.]+)")))
		w.rate = atof(m[1].str().c_str());
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);)
		if (line.find("errors") != std::string::npos || line.find("Non-2xx") != std::string::npos)
			w.errors += line + "\n";
	if (!w.rate)
		w.errors += out;
	return w;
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

const char *verdict(bool met) { return met ? "met" : "missed"; }

/* Prints one figure beside nginx's; whether the ratio meets the target. */
bool compare(const char *what, double ours, double theirs, const char *unit, bool higher_is_better)
{
	double ratio = higher_is_better ? (theirs > 0 ? ours / theirs : 0) : (ours > 0 ? theirs / ours : 0);
	printf("%-46s lychgate %10.2f %-4s nginx %10.2f %-4s ratio %.2f (target >= %.1f: %s)\n", what, ours, unit,
	       theirs, unit, ratio, kTargetRatio, verdict(ratio >= kTargetRatio));
	fflush(stdout);
	return ratio >= kTargetRatio;
}

} // namespace

int main(int argc, char **argv)
{
	int seconds = 5, connections = 64;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--help") {
			fputs(kUsage, stdout);
			return 0;
		}
		if (i + 1 < argc && (a == "--seconds" || a == "--connections")) {
			(a == "--seconds" ? seconds : connections) = atoi(argv[++i]);
			continue;
		}
		fw_bad_argument("redirect_bench", argv[i]);
		fputs(kUsage, stderr);
		return 2;
	}
	if (seconds <= 0 || connections <= 0) {
		fputs(kUsage, stderr);
		return 2;
	}

	try {
		testsupport::DeviceRoot root;
		prod_cfm_set_val("debug.lychgate", "2");	/* error lines only, as in service */
		prod_cfm_set_val("debug.portal", "2");
		// The portal on, as in service: the module loaded and configured, the alias up.
		prod_cfm_set_val("portal.auth.init", "1");
		prod_cfm_set_val("portal.en", "1");
		prod_cfm_commit();
		root.write_file("/webroot/portal_https2http.html",
				"<html><head><script>location.replace('http://' + location.host + '/')</script>"
				"</head><body>Continue over <a href=\"/\">http</a>.</body></html>\n");
		testsupport::ensure_bridge(std::string(kDevice) + "/24");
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
		Guest crowd("sta2", kCrowdCidr);
		Guest flooder("sta3", kFlooderCidr);
		const std::string crowd_sources = add_addresses(crowd, kCrowdFirst, kCrowdMore);
		bool ready = testsupport::wait_port_open(4433, 10s) && testsupport::wait_port_open(443, 5s);
		std::string location = ready ? lychgate_location(client) : "";
		if (location.empty()) {
			fprintf(stderr, "redirect_bench: lychgate gives no 302 on 4433; nginx alone follows\n");
			location = "http://192.168.244.244/authManage/webpage_showpic.html?ID=1?data="
				   "http%3A%2F%2Fexample.test%3A80%2Fa%3Fb%3Dc&rd=1";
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

		const std::string lg = std::string("http://") + kDevice + ":4433/a?b=c";
		const std::string ng = std::string("http://") + kDevice + ":" + std::to_string(kNginxHttp) + "/a?b=c";
		const std::string lgs = std::string("https://") + kDevice + ":443/any/path";
		const std::string ngs = std::string("https://") + kDevice + ":" + std::to_string(kNginxHttps) + "/any/path";
		bool met = ready;
		// Memory first, while no load has grown either server's heap.
		long lb = 0, lw = 0, nb = 0, nw = 0;
		if (ready)
			rss_with_connections(root, crowd, crowd_sources, lychgate.pid(), 4433, &lb, &lw);
		rss_with_connections(root, crowd, crowd_sources, child_of(nginx.pid()), kNginxHttp, &nb, &nw);
		printf("resident memory with %d open connections: lychgate %ld KiB (%+ld KiB for them), "
		       "nginx worker %ld KiB (%+ld KiB)\n", kIdle, lw, lw - lb, nw, nw - nb);
		printf("%d connections, %d s each, from a client namespace over a veth on br0\n", connections, seconds);
		struct {
			const char *what;
			std::string ours, theirs;
			bool close;
		} runs[] = {
			{"redirects/s on 4433, keep-alive", lg, ng, false},
			{"redirects/s on 4433, Connection: close", lg, ng, true},
			{"TLS requests/s on 443, Connection: close", lgs, ngs, true},
		};
		for (const auto &r : runs) {
			Wrk ours = ready ? wrk(client, r.ours, r.close, seconds, connections) : Wrk{};
			Wrk theirs = wrk(client, r.theirs, r.close, seconds, connections);
			met = compare(r.what, ours.rate, theirs.rate, "/s", true) && met;
			if (!ours.errors.empty() || !theirs.errors.empty())
				printf("  lychgate: %s  nginx: %s", ours.errors.empty() ? "no errors\n" : ours.errors.c_str(),
				       theirs.errors.empty() ? "no errors\n" : theirs.errors.c_str());
		}

		double full = ready ? full_handshakes(client, 443, seconds) : 0;
		met = compare("full TLS handshakes/s on 443 (s_time -new)", full,
			      full_handshakes(client, kNginxHttps, seconds), "/s", true) && met;

		Probe ours = ready ? probe_beside(root, client, crowd, 4433, kIdle, kSlow, crowd_sources) : Probe{};
		Probe theirs = probe_beside(root, client, crowd, kNginxHttp, kIdle, kSlow, crowd_sources);
		printf("redirect, new connection, 200/s, beside %d idle + %d slow-header connections of 20 guests:\n",
		       kIdle, kSlow);
		printf("  lychgate: %s\n  nginx:    %s\n", ours.line.c_str(), theirs.line.c_str());
		compare("  p99", ours.p99, theirs.p99, "ms", false);
		bool p99_met = ready && ours.p99 > 0 && ours.p99 <= kTargetP99Ms;
		printf("  lychgate p99 <= %.0f ms: %s\n", kTargetP99Ms, verdict(p99_met));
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
		printf("  lychgate every redirect answered, p99 <= %.0f ms: %s\n", kTargetP99Ms, verdict(flood_met));
		met = met && flood_met;

		if (!ready)
			printf("lychgate figures missing: its redirect servers did not answer\n");
		fflush(stdout);
		return met ? 0 : 1;
	} catch (const std::exception &e) {
		fprintf(stderr, "redirect_bench: %s\n", e.what());
		return 1;
	}
}
