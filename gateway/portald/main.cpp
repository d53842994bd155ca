/*
 * portald: stand-in for the kernel portal module. Takes the channel's control
 * requests, keeps the module's state, ages clients out by the device clock and
 * sends their kernel events to every connected receiver. See portald.h for
 * its control commands. The recording backend only keeps the state; the
 * nftables backend also puts it into effect in this network namespace.
 * Usage: portald [--backend record|nft] [--unloaded]
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "fw_cmdline.h"
#include "fw_root.h"
#include "platform/kmod/proto.h"
#include "platform/kmod/unix_addr.h"
#include "gateway/portald/module.h"
#include "gateway/portald/nft/backend.h"
#include "gateway/portald/peer.h"
#include "gateway/portald/portald.h"
#include "sysutil.h"

namespace portald {

namespace {

volatile sig_atomic_t g_stop;

void on_signal(int) { g_stop = 1; }

constexpr int kTickMs = 100;
/* Most requests answered between two polls, so the tool and the ageing are never starved. */
constexpr int kRequestBatch = 64;
constexpr int kToolTimeoutSec = 2;
/*
 * The module answers inside its caller's send; a stand-in that sleeps
 * between requests adds two wakes to each. While requests keep coming it
 * looks for the next one without sleeping, for this long after the last.
 */
constexpr long long kBusyPollMs = 2;

struct Received {
	std::string op, message, refusal;
};

/* "<op> <message>", with " -> refused: <reason>" when refused. */
std::string line_of(const Received &r)
{
	std::string line = r.op;
	if (!r.message.empty())
		line += " " + r.message;
	if (!r.refusal.empty())
		line += " -> refused: " + r.refusal;
	return line;
}

std::string ip_event(const std::string &ip)
{
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> ev(cJSON_CreateObject(), cJSON_Delete);
	cJSON_AddStringToObject(ev.get(), "Ip", ip.c_str());
	char *text = cJSON_PrintUnformatted(ev.get());
	std::string s = text ? text : "";
	cJSON_free(text);
	return s;
}

/* Events kept for the next receiver when none is connected (nftables backend). */
constexpr size_t kMaxUnsent = 16384;
/* The messages log keeps the latest this many, so a long run cannot grow it without end. */
constexpr size_t kMaxReceived = 4096;

class Server {
public:
	/* `nft`: the nftables backend, or null for the recording one; stays the caller's. */
	explicit Server(nft::Backend *nft) : nft_(nft), module_(nft) {}
	bool open(bool loaded);
	void run();
	void close_all();

private:
	/* false when no request was waiting */
	bool on_control();
	void on_tool();
	std::string tool_command(const std::string &line, bool *ok);
	void note(Received r);
	std::string messages() const;
	bool take_refusal(const std::string &op);
	void accept_receiver();
	void drop_receiver(size_t i);
	int send_event(const std::string &text);
	void age_out();
	bool load(const std::string &file, bool logged = true);
	void unload();
	void adopt_or_load();

	nft::Backend *nft_;
	Module module_;
	std::vector<std::string> unsent_;
	std::vector<char> dgram_buf_ = std::vector<char>(kmod::kMaxMessage + 1024);
	bool loaded_ = false;
	std::string module_file_;	/* what the load was given, "" for none */
	int control_ = -1, tool_ = -1, events_ = -1;
	std::vector<int> receivers_;
	std::deque<Received> received_;
	size_t forgotten_ = 0;	/* received before the oldest kept */
	std::map<std::string, int> refusals_;
};

bool Server::open(bool loaded)
{
	std::string run_dir = fw_path(std::string("/var/run"));
	mkdir(fw_path(std::string("/var")).c_str(), 0755);
	mkdir(run_dir.c_str(), 0755);
	control_ = bind_private_socket(SOCK_DGRAM, kmod::kControlPath);
	tool_ = bind_private_socket(SOCK_STREAM, kToolPath);
	if (control_ < 0 || tool_ < 0)
		return false;
	if (!loaded) {
		if (nft_)	/* a predecessor's tables would hold the gateway closed */
			nft_->unload();
		return true;
	}
	if (nft_ && load("", false)) {
		adopt_or_load();
		return true;
	}
	return load("", false);
}

/* At start: the tables a killed predecessor left, or fresh ones. */
void Server::adopt_or_load()
{
	State adopted;
	std::vector<std::string> gone;
	if (nft_->adopt(&adopted, &gone, get_sys_uptime())) {
		module_ = Module(nft_, std::move(adopted));
		printf("portald: adopted the tables: %zu user(s), %zu gone meanwhile\n",
		       module_.state().users.size(), gone.size());
		fflush(stdout);
		for (const std::string &ip : gone)
			send_event(ip_event(ip));
		return;
	}
	std::string why = nft_->load();
	if (!why.empty())
		fprintf(stderr, "portald: %s\n", why.c_str());
}

/*
 * As insmod of `file`; `logged` puts it among the messages (not the load at
 * start), as "-- load" with the file when one was given.
 */
bool Server::load(const std::string &file, bool logged)
{
	if (loaded_)
		return true;
	events_ = bind_private_socket(SOCK_SEQPACKET, kmod::kEventPath);
	loaded_ = events_ >= 0;
	/* at start adopt_or_load() decides */
	if (loaded_ && nft_ && logged) {
		std::string why = nft_->load();
		if (!why.empty()) {
			fprintf(stderr, "portald: %s\n", why.c_str());
			close(events_);
			events_ = -1;
			loaded_ = false;
		}
	}
	if (loaded_)
		module_file_ = file;
	if (logged)
		note({"-- load", file, loaded_ ? "" : "no event socket"});
	return loaded_;
}

/* As rmmod: the state goes and every receive side dies with it. */
void Server::unload()
{
	if (!loaded_)
		return;
	if (nft_)
		nft_->unload();
	module_ = Module(nft_);
	unsent_.clear();
	while (!receivers_.empty())
		drop_receiver(receivers_.size() - 1);
	close(events_);
	events_ = -1;
	sockaddr_un addr;
	if (kmod::make_addr(kmod::kEventPath, &addr))
		unlink(addr.sun_path);
	loaded_ = false;
	module_file_.clear();
	note({"-- unload", "", ""});
}

void Server::close_all()
{
	unload();
	for (int *fd : {&control_, &tool_}) {
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
	sockaddr_un addr;
	for (const char *path : {kmod::kControlPath, kToolPath})
		if (kmod::make_addr(path, &addr))
			unlink(addr.sun_path);
}

bool Server::on_control()
{
	std::vector<char> &buf = dgram_buf_;
	sockaddr_un from;
	socklen_t from_len = sizeof(from);
	iovec iov = {buf.data(), buf.size()};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
	msghdr mh = {};
	mh.msg_name = &from;
	mh.msg_namelen = from_len;
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	mh.msg_control = control;
	mh.msg_controllen = sizeof(control);
	ssize_t n = recvmsg(control_, &mh, MSG_DONTWAIT);
	if (n < 0)
		return false;

	std::string dgram(buf.data(), static_cast<size_t>(n));
	size_t nl = dgram.find('\n');
	Received r;
	r.op = dgram.substr(0, nl);
	if (nl != std::string::npos)
		r.message = dgram.substr(nl + 1);

	std::string stranger = datagram_peer_refusal(mh);
	bool applied = false;
	if (!stranger.empty())
		r.refusal = stranger;
	else if (mh.msg_flags & MSG_TRUNC)
		r.refusal = "message too big";
	else if (nl == std::string::npos)
		r.refusal = "no operation line";
	else if (!loaded_)
		r.refusal = kmod::kNotLoaded;
	else if (take_refusal(r.op))
		r.refusal = "refused on request";
	else {
		r.refusal = module_.apply(r.op, r.message, get_sys_uptime());
		applied = true;
	}
	/* a stranger's request is none of the module's business */
	if (loaded_ && !applied && !r.refusal.empty() && stranger.empty())
		module_.refused(r.op, r.refusal);
	bool users_only = r.op == kmod::kOpAddAuthUser || r.op == kmod::kOpDelAuthUser || r.op == kmod::kOpClearAuthUser;
	/* a refused interface message still changes what is guarded */
	bool changed = r.refusal.empty() || r.op == kmod::kOpAddInterfaceAuthInfo;
	if (nft_ && changed && !users_only)
		nft_->remember(module_);

	printf("portald: %s\n", line_of(r).c_str());
	std::string reply = r.refusal.empty() ? "0" : "-1 " + r.refusal;
	note(std::move(r));
	if (mh.msg_namelen > sizeof(sa_family_t))
		sendto(control_, reply.data(), reply.size(), MSG_DONTWAIT,
		       reinterpret_cast<sockaddr *>(&from), mh.msg_namelen);
	return true;
}

bool Server::take_refusal(const std::string &op)
{
	auto it = refusals_.find(op);
	if (it == refusals_.end() || it->second <= 0)
		return false;
	it->second--;
	return true;
}

void Server::accept_receiver()
{
	int fd = accept4(events_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
	if (fd < 0)
		return;
	std::string stranger = connected_peer_refusal(fd);
	if (!stranger.empty()) {
		printf("portald: event receiver refused: %s\n", stranger.c_str());
		fflush(stdout);
		close(fd);
		return;
	}
	receivers_.push_back(fd);
	std::vector<std::string> held;
	held.swap(unsent_);
	for (const std::string &text : held)
		send_event(text);
}

void Server::drop_receiver(size_t i)
{
	close(receivers_[i]);
	receivers_.erase(receivers_.begin() + static_cast<long>(i));
}

/* The number of receivers that got it. */
int Server::send_event(const std::string &text)
{
	int sent = 0;
	for (size_t i = receivers_.size(); i-- > 0;) {
		if (send(receivers_[i], text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
			sent++;
		else if (errno != EAGAIN)	/* a full queue loses this event, as netlink would */
			drop_receiver(i);
	}
	/* the nftables backend keeps what would be lost, above all the ages of a restart */
	if (nft_ && sent == 0 && unsent_.size() < kMaxUnsent)
		unsent_.push_back(text);
	printf("portald: event %s to %d receiver(s)\n", text.c_str(), sent);
	fflush(stdout);
	return sent;
}

void Server::age_out()
{
	for (const std::string &ip : module_.age(get_sys_uptime()))
		send_event(ip_event(ip));
	if (!nft_)
		return;
	if (loaded_)
		nft_->follow_wifi(module_.state().settings);
	for (const std::string &ip : nft_->upkeep(module_.state().users))
		if (module_.drop(ip).empty())
			send_event(ip_event(ip));
}

void Server::note(Received r)
{
	if (received_.size() == kMaxReceived) {
		received_.pop_front();
		forgotten_++;
	}
	received_.push_back(std::move(r));
}

std::string Server::messages() const
{
	std::string out;
	if (forgotten_)
		out += "-- " + std::to_string(forgotten_) + " earlier not kept\n";
	for (const Received &r : received_)
		out += line_of(r) + "\n";
	return out;
}

/* The command's output; false in *ok with the reason as output when it failed. */
std::string Server::tool_command(const std::string &line, bool *ok)
{
	size_t sp = line.find(' ');
	std::string cmd = line.substr(0, sp);
	std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
	*ok = true;
	if (cmd == "state")
		return module_.dump(get_sys_uptime(), loaded_, module_file_, nft_ ? "nft" : "record") + "\n";
	if (cmd == "messages")
		return messages();
	if (cmd == "counters") {
		std::string json, why = nft_ ? nft_->counters(&json) : "the recording backend counts no bytes";
		*ok = why.empty();
		return *ok ? json + "\n" : why;
	}
	if (cmd == "addresses6") {
		*ok = nft_ != nullptr;
		return *ok ? nft_->addresses6() + "\n" : "the recording backend learns no IPv6 addresses";
	}
	if (cmd == "age") {
		std::string why = module_.drop(arg);
		if (why.empty())
			return std::to_string(send_event(ip_event(arg))) + "\n";
		*ok = false;
		return why;
	}
	if (cmd == "event" && !arg.empty())
		return std::to_string(send_event(arg)) + "\n";
	if (cmd == "refuse" && !arg.empty()) {
		size_t sp2 = arg.find(' ');
		refusals_[arg.substr(0, sp2)] = sp2 == std::string::npos ? 1 : atoi(arg.c_str() + sp2 + 1);
		return "";
	}
	if (cmd == "unload") {
		*ok = loaded_;
		unload();
		return *ok ? "" : "not loaded";
	}
	if (cmd == "reload") {
		arg = module_file_;
		unload();
	}
	if (cmd == "load" || cmd == "reload") {
		*ok = !loaded_ && load(arg);
		return *ok ? "" : loaded_ ? "already loaded" : "cannot load";
	}
	*ok = false;
	return "unknown command: " + line;
}

void Server::on_tool()
{
	int fd = accept4(tool_, nullptr, nullptr, SOCK_CLOEXEC);
	if (fd < 0)
		return;
	timeval tv = {kToolTimeoutSec, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
	std::string stranger = connected_peer_refusal(fd);

	std::string line;
	char buf[4096];
	while (line.find('\n') == std::string::npos && line.size() < kmod::kMaxMessage) {
		ssize_t n = recv(fd, buf, sizeof(buf), 0);
		if (n <= 0)
			break;
		line.append(buf, static_cast<size_t>(n));
	}
	line = line.substr(0, line.find('\n'));

	bool ok = stranger.empty();
	std::string out = ok ? tool_command(line, &ok) : stranger;
	std::string reply = ok ? "0\n" + out : "-1 " + out + "\n";
	for (size_t off = 0; off < reply.size();) {
		ssize_t n = send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
		if (n <= 0)
			break;
		off += static_cast<size_t>(n);
	}
	close(fd);
}

void Server::run()
{
	long long last_age = 0, last_request = -kBusyPollMs;
	while (!g_stop) {
		std::vector<pollfd> fds = {{control_, POLLIN, 0}, {tool_, POLLIN, 0}, {events_, POLLIN, 0}};
		for (int r : receivers_)
			fds.push_back({r, POLLIN, 0});
		bool busy = get_now_ms() - last_request < kBusyPollMs;
		int n = poll(fds.data(), fds.size(), busy ? 0 : kTickMs);
		if (n < 0 && errno != EINTR)
			break;
		if (n > 0) {
			/* a receiver never writes: readable means it hung up */
			for (size_t i = fds.size(); i-- > 3;)
				if (fds[i].revents)
					drop_receiver(i - 3);
			/* a burst of requests is answered before the next poll */
			for (int i = 0; fds[0].revents & POLLIN && i < kRequestBatch && on_control(); i++)
				last_request = get_now_ms();
			if (fds[1].revents & POLLIN)
				on_tool();
			if (events_ >= 0 && fds[2].revents & POLLIN)
				accept_receiver();
		}
		/* once a tick, not after every request: a walk of every user */
		if (get_now_ms() - last_age >= kTickMs) {
			last_age = get_now_ms();
			age_out();
			/* the log of a stream of requests is written once a tick, not per line */
			fflush(stdout);
		}
		if (n == 0 && !busy)
			fflush(stdout);
	}
}

} // namespace

} // namespace portald

int main(int argc, char **argv)
{
	const char usage[] =
		"usage: portald [--backend record|nft] [--unloaded]\n"
		"The kernel portal module's stand-in of the device root FW_ROOT; starts with\n"
		"the module loaded unless --unloaded. The recording backend (the default) only\n"
		"keeps the state; nft puts it into effect with nftables in this network\n"
		"namespace (tables \"inet portal\", \"bridge portal\", \"ip portal\" and\n"
		"\"ip6 portal\"). portalctl drives and inspects it.\n";
	bool loaded = true, use_nft = false;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--help") == 0) {
			fputs(usage, stdout);
			return 0;
		}
		if (strcmp(argv[i], "--version") == 0)
			return fw_print_version("portald");
		if (strcmp(argv[i], "--unloaded") == 0) {
			loaded = false;
		} else if (strcmp(argv[i], "--backend") == 0 && i + 1 < argc &&
			   (strcmp(argv[i + 1], "record") == 0 || strcmp(argv[i + 1], "nft") == 0)) {
			use_nft = strcmp(argv[++i], "nft") == 0;
		} else {
			fw_bad_argument("portald", argv[i]);
			fputs(usage, stderr);
			return 2;
		}
	}
	struct sigaction sa = {};
	sa.sa_handler = portald::on_signal;
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);
	/* white-listed names are looked up with a time limit */
	setenv("RES_OPTIONS", "timeout:2 attempts:2", 0);

	std::unique_ptr<portald::nft::Backend> nft;
	if (use_nft) {
		nft = std::make_unique<portald::nft::Backend>(get_clock_scale());
		if (!nft->ok()) {
			fputs("portald: no nftables context\n", stderr);
			return 1;
		}
	}
	portald::Server server(nft.get());
	if (!server.open(loaded)) {
		server.close_all();
		return 1;
	}
	printf("portald: ready (%s, %s)\n", loaded ? "loaded" : "unloaded", use_nft ? "nft" : "record");
	fflush(stdout);
	server.run();
	server.close_all();
	return 0;
}
