#include "escape_fixture.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "../portal/portal_rows.h"
#include "tables/portal_auth.h"

using namespace std::chrono_literals;
using testsupport::Guest;
using testsupport::eventually;
using testsupport::run_cmd;
using testsupport::shell_quote;

namespace {

/*
 * Tries every target at once: argv[1] the seconds to wait, then the targets
 * "tcp:HOST:PORT" / "udp:HOST:PORT" (an IPv6 host in brackets, with its
 * scope). One line out per target: the target and what came back.
 */
const char kProbe[] =
	"import errno, socket, sys, threading\n"
	"wait = float(sys.argv[1])\n"
	"def probe(spec):\n"
	"    proto, rest = spec.split(':', 1)\n"
	"    host, port = rest.rsplit(':', 1)\n"
	"    host = host.strip('[]')\n"
	"    fam = socket.AF_INET6 if ':' in host else socket.AF_INET\n"
	"    kind = socket.SOCK_STREAM if proto == 'tcp' else socket.SOCK_DGRAM\n"
	"    s = socket.socket(fam, kind)\n"
	"    s.settimeout(wait)\n"
	"    try:\n"
	"        s.connect(socket.getaddrinfo(host, int(port), fam, kind)[0][4])\n"
	"        if proto == 'udp':\n"
	"            s.send(b'probe\\n')\n"
	"            s.recv(512)\n"
	"        return 'open'\n"
	"    except socket.timeout:\n"
	"        return 'silent'\n"
	"    except ConnectionRefusedError:\n"
	"        return 'reset'\n"
	"    except OSError as e:\n"
	"        return 'error ' + errno.errorcode.get(e.errno, str(e.errno))\n"
	"    finally:\n"
	"        s.close()\n"
	"got = {}\n"
	"def run(spec):\n"
	"    got[spec] = probe(spec)\n"
	"threads = [threading.Thread(target=run, args=(t,)) for t in sys.argv[2:]]\n"
	"for t in threads: t.start()\n"
	"for t in threads: t.join()\n"
	"for t in sys.argv[2:]: print(t, got[t])\n";

/* Answers on TCP and UDP, IPv4 and IPv6, of each port given: what a forgotten service would be. */
const char kListeners[] =
	"import socket, sys, threading\n"
	"def tcp(port):\n"
	"    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)\n"
	"    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
	"    s.bind(('::', port)); s.listen(64)\n"
	"    while True:\n"
	"        c, _ = s.accept(); c.sendall(b'listener\\n'); c.close()\n"
	"def udp(port):\n"
	"    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
	"    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
	"    s.bind(('::', port))\n"
	"    while True:\n"
	"        data, peer = s.recvfrom(512); s.sendto(data, peer)\n"
	"for p in sys.argv[1:]:\n"
	"    for f in (tcp, udp):\n"
	"        threading.Thread(target=f, args=(int(p),), daemon=True).start()\n"
	"print('listening', flush=True)\n"
	"threading.Event().wait()\n";

const std::vector<std::string> kListenerPorts = {"22", "8080", "65000"};

/* "ADDRESS" and "PORT" of ss's local column ("0.0.0.0%br0:67", "[::]:22", "*:53"). */
bool split_local(const std::string &local, std::string *addr, std::string *port)
{
	size_t colon = local.rfind(':');
	if (colon == std::string::npos)
		return false;
	*port = local.substr(colon + 1);
	*addr = local.substr(0, colon);
	*addr = addr->substr(0, addr->find('%'));
	if (addr->size() > 1 && addr->front() == '[')
		*addr = addr->substr(1, addr->size() - 2);
	return true;
}

} // namespace

const std::vector<std::string> EscapeTest::kOpenToGuests = {"udp:53", "udp:67", "tcp:53", "tcp:80", "tcp:443",
							   "tcp:4433"};

void EscapeTest::SetUp()
{
	E2eTest::SetUp();
	if (HasFatalFailure())
		return;
	set("lan.ip", testsupport::kLanAddress);	/* the factory agent's address */
	announce_ipv6();
	portal = add_portal_of(LoginKind::account);
	ASSERT_GT(portaltest::add_interface(kLobby, 1, portal), 0);
	unguarded_portal = portaltest::add_portal(WEB_AUTH_TYPE_NO_PASSWORD, 48);

	const std::string bin = testsupport::bin_dir();
	board_ = std::make_unique<testsupport::Process>(std::vector<std::string>{bin + "/board-sim"},
							root.host("/var/board.log"));
	ASSERT_TRUE(board_->wait_for_output("listening", 10s)) << board_->output();
	ate_ = std::make_unique<testsupport::Process>(std::vector<std::string>{bin + "/ate"}, root.host("/var/ate.log"));
	ASSERT_TRUE(ate_->wait_for_output("ATE start loop.", 20s)) << ate_->output();
	std::vector<std::string> argv = {"/usr/bin/python3", "-c", kListeners};
	argv.insert(argv.end(), kListenerPorts.begin(), kListenerPorts.end());
	listeners_ = std::make_unique<testsupport::Process>(argv, root.host("/var/listeners.log"));
	ASSERT_TRUE(listeners_->wait_for_output("listening", 10s)) << listeners_->output();

	start_daemon();
	ASSERT_TRUE(eventually([] {
		std::string s = backend_state();
		return s.find("\"vlan10\"") != std::string::npos && s.find(std::string("\"") + kLobby + "\"") != std::string::npos;
	})) << backend_state();
	/* on the portal address too, which lychgate has put on the bridge by now */
	root.write_file("/etc/lan-broker.conf", std::string("listener 1883 ") + testsupport::kLanAddress +
							"\nlistener 1883 " + kPortalIp + "\nallow_anonymous true\nuser root\n");
	lan_broker_ = std::make_unique<testsupport::Process>(
		std::vector<std::string>{"mosquitto", "-c", root.host("/etc/lan-broker.conf")},
		root.host("/var/lan-broker.log"));
	ASSERT_TRUE(eventually([] { return run_cmd("ss -Hltn 'sport = :1883' | grep -q " + std::string(kPortalIp)) == 0; }))
		<< lan_broker_->output();

	guest = join(kGuestIp, kGuestMac);
}

void EscapeTest::TearDown()
{
	if (HasFailure() && daemon)
		std::cerr << "--- lychgate\n" << daemon->output();
	guest.reset();
	lan_broker_.reset();
	listeners_.reset();
	ate_.reset();
	board_.reset();
	E2eTest::TearDown();
}

void EscapeTest::enter(Phase phase)
{
	std::string answer = browse(*guest);
	ASSERT_TRUE(at_portal(answer, portal)) << answer;
	if (phase == kBefore)
		return;
	Page result = log_in(*guest, LoginKind::account, answer);
	ASSERT_EQ(result.result_class(), "ok") << result.body;
	ASSERT_TRUE(eventually([&] { return on_internet(browse(*guest)); }, 5s)) << browse(*guest);
	if (phase == kLoggedIn)
		return;
	std::string out;
	ASSERT_EQ(run_cmd(testsupport::bin_dir() + "/lgctl kick ip " + kGuestIp + " 2>&1", &out), 0) << out;
	ASSERT_TRUE(eventually([&] { return at_portal(browse(*guest), portal); }, 10s)) << browse(*guest);
}

std::map<std::string, std::string> EscapeTest::probe(const Guest &from, const std::vector<std::string> &targets)
{
	std::string cmd = "python3 -c " + shell_quote(kProbe) + " 1.5";
	for (const std::string &t : targets)
		cmd += " " + shell_quote(t);
	std::string out;
	from.run(cmd, &out);
	std::map<std::string, std::string> got;
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);) {
		size_t sp = line.find(' ');
		if (sp != std::string::npos)
			got[line.substr(0, sp)] = line.substr(sp + 1);
	}
	for (const std::string &t : targets)
		if (!got.count(t))
			got[t] = "no result: " + out;
	return got;
}

std::vector<std::string> EscapeTest::device_targets(const std::vector<std::string> &addrs)
{
	std::string out;
	run_cmd("ss -Hltun", &out);
	std::vector<std::string> targets;
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);) {
		std::istringstream words(line);
		std::string proto, state, recvq, sendq, local, addr, port;
		if (!(words >> proto >> state >> recvq >> sendq >> local) || !split_local(local, &addr, &port))
			continue;
		bool any = addr == "*" || addr == "0.0.0.0" || addr == "::";
		for (const std::string &a : addrs) {
			bool v6 = a.find(':') != std::string::npos;
			bool bound = any ? (v6 ? addr != "0.0.0.0" : true) : a.substr(0, a.find('%')) == addr;
			std::string t = proto + ":" + (v6 ? "[" + a + "]" : a) + ":" + port;
			bool open = std::find(kOpenToGuests.begin(), kOpenToGuests.end(), proto + ":" + port) !=
				    kOpenToGuests.end();
			if (bound && !open && std::find(targets.begin(), targets.end(), t) == targets.end())
				targets.push_back(t);
		}
	}
	return targets;
}

std::string EscapeTest::device_link_local()
{
	std::string out;
	eventually([&] {
		out.clear();
		run_cmd("ip -6 -o addr show dev br0 scope link | grep -v tentative | awk '{print $4}' | cut -d/ -f1", &out);
		return !out.empty();
	});
	return out.substr(0, out.find('\n')) + "%eth0";
}

void EscapeTest::wait_link_local(const Guest &g)
{
	EXPECT_TRUE(eventually([&] {
		std::string out;
		g.run("ip -6 -o addr show dev eth0 scope link", &out);
		return !out.empty() && out.find("tentative") == std::string::npos;
	})) << "no link-local address";
}

size_t EscapeTest::internet_requests() const
{
	const std::string log = internet->web_log();
	size_t n = 0;
	for (size_t at = log.find("response:"); at != std::string::npos; at = log.find("response:", at + 1))
		n++;
	return n;
}
