/*
 * Board stand-in: the GPIO, LED, MAC and port state of the board driver,
 * served on "/var/run/board.sock" under the device root (platform/board is
 * its client, tools/board-ctl its control). "press" fires the reset button:
 * the registered signal goes to the registered pid while the input is started.
 * With --press-at-arm the button fires once by itself, the moment it is armed
 * (signal, pid and start set), before the request that armed it is answered:
 * a press held while the agent starts.
 *
 * Usage: board-sim [--mac MAC] [--press-at-arm] [--port PHY ROLE LINK SPEED DUPLEX]...
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "fw_cmdline.h"
#include "fw_root.h"
#include "platform/board/board_link.h"

namespace {

// One record per id, made on first use by the operator[] of the map. GPIO and LED requests share
// it: what gpio_set stores in `value` is what "led" reads back.
struct Gpio {
	int start = 0;
	int freq = 0;
	int signo = 0;
	int pid = 0;
	int value = 0;
	int shared = 0;
};

// What a port holds until port_set gives its fields; port_set replaces the whole record.
struct Port {
	std::string role = "none";
	int link = 2;
	int speed = 0;
	int duplex = 0;
};

struct Board {
	std::map<int, Gpio> gpios;
	std::map<int, Port> ports;
	std::string mac = "00:00:00:00:00:00";
	unsigned long presses = 0;
	// Good for one press: handle() clears it when it fires.
	bool press_at_arm = false;
};

// Six pairs of hex digits with colons between them. Positions 2, 5, 8, 11 and 14 leave 2 when
// divided by 3 and must be colons; the length test comes first, so 16 is the last position looked
// at. The cast keeps isxdigit() defined for bytes above 127.
bool valid_mac(const std::string &m)
{
	if (m.size() != 17)
		return false;
	for (size_t i = 0; i < m.size(); i++) {
		if (i % 3 == 2 ? m[i] != ':' : !isxdigit(static_cast<unsigned char>(m[i])))
			return false;
	}
	return true;
}

bool valid_role(const std::string &r) { return r == "wan" || r == "lan" || r == "none"; }

// Answers in the socket's own form, "0 ..." when the signal went out and "1 ..." with the reason
// when not.
std::string press(Board &b, int id)
{
	Gpio &g = b.gpios[id];
	// The pid must be above 0, because kill() takes 0 and negative values as process groups and
	// would signal more than the registered process.
	if (!g.start || g.signo <= 0 || g.pid <= 0)
		return "1 not armed";
	if (kill(g.pid, g.signo) != 0)
		return std::string("1 ") + strerror(errno);
	// Counts delivered presses; a refused or failed one has returned above.
	b.presses++;
	return "0 signal " + std::to_string(g.signo) + " to " + std::to_string(g.pid);
}

// The status "0" opens the first line and the last line has no newline. The maps keep their ids
// sorted, so the order does not depend on when an id was first used.
std::string dump(const Board &b)
{
	std::ostringstream out;
	out << "0 mac " << b.mac << "\n";
	for (const auto &kv : b.gpios)
		out << "gpio " << kv.first << " value=" << kv.second.value << " start=" << kv.second.start
		    << " freq=" << kv.second.freq << " signal=" << kv.second.signo
		    << " pid=" << kv.second.pid << " shared=" << kv.second.shared << "\n";
	for (const auto &kv : b.ports)
		out << "port " << kv.first << " " << kv.second.role << " " << kv.second.link << " "
		    << kv.second.speed << " " << kv.second.duplex << "\n";
	out << "presses " << b.presses;
	return out.str();
}

// Takes one request, a word followed by its arguments, and returns the answer: "0" with any
// result, or "1" with a reason. parse_args() uses it too, so --port obeys the rules of port_set.
std::string handle(Board &b, const std::string &req)
{
	std::istringstream in(req);
	std::string op;
	in >> op;
	int id = 0, value = 0;
	if (op == "gpio_set" || op == "gpio_start" || op == "gpio_freq" || op == "gpio_signal" ||
	    op == "gpio_pid" || op == "led_shared") {
		if (!(in >> id >> value))
			return "1 usage";
		Gpio &g = b.gpios[id];
		if (op == "gpio_set")
			g.value = value;
		else if (op == "gpio_start")
			g.start = value;
		else if (op == "gpio_freq")
			g.freq = value;
		else if (op == "gpio_signal")
			g.signo = value;
		else if (op == "gpio_pid")
			g.pid = value;
		else
			g.shared = value;
		// Tested after each of these requests, so signal, pid and start may arrive in any order:
		// with the first two set, "gpio_start" with 1 on the reset button fires. The flag goes
		// first and the result of press() is dropped, so the one press is used up even when kill()
		// fails, and the request still gets "0".
		if (b.press_at_arm && id == BTN_RST && g.start && g.signo > 0 && g.pid > 0) {
			b.press_at_arm = false;
			press(b, id);
		}
		return "0";
	}
	if (op == "mac_set") {
		std::string mac;
		if (!(in >> mac) || !valid_mac(mac))
			return "1 bad mac";
		b.mac = mac;
		return "0";
	}
	if (op == "mac_get")
		return "0 " + b.mac;
	if (op == "port_get" || op == "phy_role") {
		if (!(in >> id))
			return "1 usage";
		// find() rather than operator[], so a question never creates a port. An unknown PHY still
		// has a role, "none", but no link state to report.
		auto it = b.ports.find(id);
		if (it == b.ports.end())
			return op == "phy_role" ? "0 none" : "1 no such phy";
		const Port &p = it->second;
		if (op == "phy_role")
			return "0 " + p.role;
		// Link, speed, duplex and a closing 0 that is fixed here and comes from no stored field.
		return "0 " + std::to_string(p.link) + " " + std::to_string(p.speed) + " " +
		       std::to_string(p.duplex) + " 0";
	}
	if (op == "port_set") {
		// Parsed into a fresh record, so a bad request leaves the stored port as it was.
		Port p;
		if (!(in >> id >> p.role >> p.link >> p.speed >> p.duplex) || !valid_role(p.role))
			return "1 usage: port_set PHY wan|lan|none LINK SPEED DUPLEX";
		b.ports[id] = p;
		return "0";
	}
	if (op == "press") {
		// "press" alone means the reset button, "press 5" means id 5.
		if (!(in >> id))
			id = BTN_RST;
		return press(b, id);
	}
	if (op == "led") {
		if (!(in >> id))
			return "1 usage";
		return "0 " + std::to_string(b.gpios[id].value);
	}
	if (op == "dump")
		return dump(b);
	return "1 unknown request";
}

int listen_socket()
{
	std::string path = board::socket_path();
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	// Equal length is refused as well: the copy below takes the terminating zero along.
	if (path.size() >= sizeof(addr.sun_path)) {
		fprintf(stderr, "board-sim: socket path too long: %s\n", path.c_str());
		return -1;
	}
	memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	mkdir(fw_path(std::string("/var")).c_str(), 0755);
	mkdir(fw_path(std::string("/var/run")).c_str(), 0755);
	// A socket file left by an earlier run would make bind() fail.
	unlink(path.c_str());
	// SOCK_SEQPACKET keeps message boundaries, so one recv() in main() yields one request.
	int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
	    listen(s, 16) != 0) {
		fprintf(stderr, "board-sim: %s: %s\n", path.c_str(), strerror(errno));
		return -1;
	}
	return s;
}

/* The first argument it cannot take, or nullptr. */
const char *parse_args(Board &b, int argc, char **argv)
{
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--mac" && i + 1 < argc && valid_mac(argv[i + 1])) {
			b.mac = argv[++i];
		} else if (a == "--press-at-arm") {
			b.press_at_arm = true;
		} else if (a == "--port" && i + 5 < argc) {
			std::string req = "port_set";
			for (int k = 1; k <= 5; k++)
				req += std::string(" ") + argv[i + k];
			if (handle(b, req) != "0")
				return argv[i];
			i += 5;
		} else {
			return argv[i];
		}
	}
	return nullptr;
}

const char usage_text[] =
	"usage: board-sim [--mac MAC] [--press-at-arm] [--port PHY wan|lan|none LINK SPEED DUPLEX]...\n"
	"Board driver stand-in on /var/run/board.sock under FW_ROOT; tools/board-ctl steers it.\n"
	"  --press-at-arm   press the reset button once, the moment it is armed\n";

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs(usage_text, stdout);
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "--version") == 0)
		return fw_print_version("board-sim");
	Board b;
	if (const char *bad = parse_args(b, argc, argv)) {
		fw_bad_argument("board-sim", bad);
		fputs(usage_text, stderr);
		return 2;
	}
	signal(SIGPIPE, SIG_IGN);
	int s = listen_socket();
	if (s < 0)
		return 1;
	printf("board-sim: listening on %s\n", board::socket_path().c_str());
	fflush(stdout);
	for (;;) {
		int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
		if (c < 0) {
			if (errno == EINTR)
				continue;
			fprintf(stderr, "board-sim: accept: %s\n", strerror(errno));
			return 1;
		}
		/* one request per connection; a silent client is dropped after the limit */
		pollfd p{c, POLLIN, 0};
		if (poll(&p, 1, board::REQUEST_TIMEOUT_MS) == 1) {
			char buf[board::MAX_MESSAGE];
			ssize_t n = recv(c, buf, sizeof(buf), 0);
			if (n > 0) {
				std::string answer = handle(b, std::string(buf, n));
				send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
			}
		}
		close(c);
	}
}
