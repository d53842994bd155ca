#include "nft_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "cfm.h"
#include "km_portal.h"

using testsupport::run_cmd;
using testsupport::shell_quote;

namespace nfttest {

namespace {

/*
 * Answers every HTTP request with its name, so a test sees where it landed;
 * keeps connections alive. An IPv6 address listens on IPv6 alone.
 */
const char kListener[] =
	"import http.server, socket, sys\n"
	"v6 = ':' in sys.argv[2]\n"
	"class S(http.server.ThreadingHTTPServer):\n"
	"    address_family = socket.AF_INET6 if v6 else socket.AF_INET\n"
	"    def server_bind(self):\n"
	"        if v6:\n"
	"            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
	"        super().server_bind()\n"
	"class H(http.server.BaseHTTPRequestHandler):\n"
	"    protocol_version = 'HTTP/1.1'\n"
	"    def do_GET(self):\n"
	"        body = sys.argv[1].encode()\n"
	"        self.send_response(200)\n"
	"        self.send_header('Content-Length', str(len(body)))\n"
	"        self.end_headers()\n"
	"        self.wfile.write(body)\n"
	"    def log_message(self, *a):\n"
	"        pass\n"
	"s = S((sys.argv[2], int(sys.argv[3])), H)\n"
	"print('listening', flush=True)\n"
	"s.serve_forever()\n";

// A failed ASSERT returns from this function and not from its caller, so SetUp goes on with its
// next line while the test is already marked as failed.
void must(const std::string &cmd)
{
	ASSERT_EQ(run_cmd(cmd), 0) << cmd;
}

} // namespace

void NftTest::SetUp()
{
	testsupport::ensure_bridge();
	testsupport::ensure_bridge("198.51.100.2/24", "wan0");
	must("ip addr add " + std::string(kPortalIp) + "/24 dev br0");
	must("sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1");
	must("ip -6 addr add fd00::1/64 dev br0 nodad && ip -6 addr add fd01::2/64 dev wan0 nodad");
	far = std::make_unique<testsupport::Guest>("far0", "198.51.100.1/24", "", "wan0");
	ASSERT_EQ(far->run("ip -6 addr add fd01::1/64 dev eth0 nodad && ip -6 route add fd00::/64 via fd01::2"), 0);
	listen("far", kFar, 80, far.get());
	listen("redirected", "0.0.0.0", 4433);
	listen("device-443", "0.0.0.0", 443);
	listen("portal", kPortalIp, 80);
	listen("device-8080", "0.0.0.0", 8080);
	listeners.push_back(std::make_unique<testsupport::Process>(
		std::vector<std::string>{"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
					 "--bind-interfaces", "--listen-address=" + std::string(kDevice), "--listen-address=fd00::1",
					 "--address=/internet.test/198.51.100.1", "--pid-file=" + root.host("/var/dnsmasq.pid")},
		root.host("/var/dnsmasq.log")));
}

void NftTest::TearDown()
{
	if (events >= 0)
		close(events);
	// The daemon ends here, while the listeners, the far host and the root directory still exist.
	// Those go later, with the members.
	portald.reset();
}

void NftTest::listen(const std::string &name, const std::string &addr, int port, const testsupport::Guest *in)
{
	std::vector<std::string> argv = {"/usr/bin/python3", "-c", kListener, name, addr, std::to_string(port)};
	std::string log = root.host("/var/listen-" + name + ".log");
	listeners.push_back(in ? in->start(argv, log) : std::make_unique<testsupport::Process>(argv, log));
	// The script prints the word after its server object has bound the port, so a request made
	// once this returns is not refused for coming too early.
	ASSERT_TRUE(listeners.back()->wait_for_output("listening", std::chrono::seconds(10)))
		<< listeners.back()->output();
}

void NftTest::start_portald(const std::string &scale)
{
	prod_cfm_set_val("test.clock.scale", scale.c_str());
	prod_cfm_commit();
	// The new process is created before the assignment destroys the old one. A test that restarts
	// the daemon must therefore have ended the earlier one itself.
	portald = std::make_unique<testsupport::Process>(
		std::vector<std::string>{testsupport::bin_dir() + "/portald", "--backend", "nft"},
		root.host("/var/portald.log"));
	ASSERT_TRUE(portald->wait_for_output("portald: ready", std::chrono::seconds(10))) << portald->output();
}

std::string NftTest::request(const std::string &op, const std::string &message)
{
	std::string path = root.host("/var/run/portal.ctl");
	int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sa_family_t family = AF_UNIX;
	// Binding with the family alone lets Linux choose an abstract address, which is where the
	// answer is sent.
	bind(fd, reinterpret_cast<sockaddr *>(&family), sizeof(family));
	int sndbuf = 512 * 1024;	/* room for an over-long request */
	setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
	sockaddr_un to = {};
	to.sun_family = AF_UNIX;
	strncpy(to.sun_path, path.c_str(), sizeof(to.sun_path) - 1);
	std::string dgram = op + "\n" + message;
	sendto(fd, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
	pollfd p = {fd, POLLIN, 0};
	char reply[512] = "";
	// A missing answer within five seconds leaves the buffer empty, so callers see "" and their
	// comparison with "0" fails.
	if (poll(&p, 1, 5000) == 1) {
		ssize_t n = recv(fd, reply, sizeof(reply) - 1, 0);
		reply[n > 0 ? n : 0] = '\0';
	}
	close(fd);
	return reply;
}

void NftTest::guard(const std::vector<std::string> &ports)
{
	std::string entries;
	// The comma goes in front of each entry but the first: {"vlan10","vlan11"} gives two objects
	// with one comma between them, and an empty list gives an empty array.
	for (const std::string &p : ports)
		entries += std::string(entries.empty() ? "" : ",") + R"({"RedirectPort":4433,"Interface":")" + p +
			   R"(","Ip":")" + kPortalIp + R"(","Url":"authManage/webpage_showpic.html?ID=1"})";
	ASSERT_EQ(request("add_interface_auth_info", R"({"InterfaceAuthInfo":[)" + entries + "]}"), "0");
	ASSERT_EQ(request("enable"), "0");
	ASSERT_EQ(request("accesspoint_auth_enable"), "0");
}

// With `temp` set, `expire` is ignored and no ExpireTime is sent.
std::string NftTest::authorise(const testsupport::Guest &g, long expire, bool temp)
{
	/* as a guest that met the portal page, it has talked to the device */
	g.run("arping -q -c1 -w1 -I eth0 " + std::string(kDevice));
	if (temp)
		return request("add_auth_user", R"({"Ip":")" + g.ip() + R"(","Temp":true})");
	return request("add_auth_user",
		       R"({"Ip":")" + g.ip() + R"(","Temp":false,"ExpireTime":)" + std::to_string(expire) + "}");
}

int NftTest::ctl(const std::string &args, std::string *out)
{
	std::string text;
	int rc = run_cmd(testsupport::bin_dir() + "/portalctl " + args + " 2>&1", &text);
	if (out)
		*out = text;
	return rc;
}

std::string NftTest::nft(const std::string &args)
{
	std::string out;
	run_cmd("nft " + args + " 2>&1", &out);
	return out;
}

void NftTest::open_events()
{
	// The connection is retried because the receiver may not get through at the first attempt. The
	// lambda stores each result in `events`, so the last one is kept for next_event and TearDown.
	ASSERT_TRUE(testsupport::eventually([&] {
		events = km_portal_user_rcv_msg_init();
		return events >= 0;
	}));
}

std::string NftTest::next_event(int ms)
{
	pollfd p = {events, POLLIN, 0};
	// A timeout, a closed socket and a receive error all come back as "", so an empty result alone
	// does not tell them apart.
	if (poll(&p, 1, ms) != 1)
		return "";
	char buf[4096];
	ssize_t n = recv(events, buf, sizeof(buf), 0);
	return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string NftTest::reached(const testsupport::Guest &g, const std::string &url)
{
	std::string out;
	g.run("curl -s -m 2 " + shell_quote(url), &out);
	return out;
}

bool NftTest::pings(const testsupport::Guest &g, const std::string &addr)
{
	return g.run("ping -c1 -W1 " + shell_quote(addr) + " >/dev/null 2>&1") == 0;
}

void NftTest::add_ipv6(const testsupport::Guest &g, const std::string &addr)
{
	// The address has to lie in fd00::/64, since the default route goes through fd00::1, the
	// device's address on br0.
	ASSERT_EQ(g.run("ip -6 addr add " + addr + "/64 dev eth0 nodad && ip -6 route add default via fd00::1"), 0);
}

} // namespace nfttest
