#include "device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

std::string bin_dir()
{
	const char *installed = getenv("FW_TEST_BIN_DIR");
	return installed && *installed ? installed : TESTSUPPORT_BIN_DIR;
}
std::string source_dir() { return TESTSUPPORT_SOURCE_DIR; }

void put_modtools_first_on_path()
{
	std::string tools = bin_dir() + "/modtools";
	const char *path = getenv("PATH");
	std::string old = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
	// Comparing with the colon included makes repeated calls harmless: the folder is added once,
	// however many roots a test program creates.
	if (old.rfind(tools + ":", 0) != 0)
		setenv("PATH", (tools + ":" + old).c_str(), 1);
}

DeviceRoot::DeviceRoot()
{
	// mkdtemp writes the final name over the X's, so this must be a writable array.
	char tmpl[] = "/tmp/fwroot.XXXXXX";
	if (!mkdtemp(tmpl))
		throw std::runtime_error("mkdtemp failed");
	root_ = tmpl;
	for (const char *dir : {"cfg/db", "cfg/webpush", "var/lock", "etc", "webroot", "proc", "sys"})
		fs::create_directories(fs::path(root_) / dir);
	// The firmware's portal module, as a device has it; loading it loads the stand-in's.
	write_file("/lib/modules/portal.ko", "portal module\n");
	setenv("FW_ROOT", root_.c_str(), 1);
	put_modtools_first_on_path();
}

DeviceRoot::~DeviceRoot()
{
	// With an error code remove_all reports failure without throwing, which a destructor must not
	// do.
	std::error_code ec;
	fs::remove_all(root_, ec);
}

// Plain joining, so fw_path needs its leading slash: "/etc/x" gives root_ + "/etc/x".
std::string DeviceRoot::host(const std::string &fw_path) const { return root_ + fw_path; }

void DeviceRoot::write_file(const std::string &fw_path, const std::string &content) const
{
	fs::path p = host(fw_path);
	fs::create_directories(p.parent_path());
	std::ofstream(p, std::ios::binary) << content;
}

bool DeviceRoot::exists(const std::string &fw_path) const { return fs::exists(host(fw_path)); }

// A missing file reads as an empty string; exists() tells the two apart.
std::string DeviceRoot::read_file(const std::string &fw_path) const
{
	std::ifstream in(host(fw_path), std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

Process::Process(const std::vector<std::string> &argv, const std::string &log_path,
		 const std::map<std::string, std::string> &env)
	: log_path_(log_path)
{
	// Appending keeps what earlier runs wrote to the same log. Close-on-exec drops this descriptor
	// in the program, while the dup2 copies on 1 and 2 stay open.
	int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd < 0)
		throw std::runtime_error("cannot open " + log_path);
	pid_ = fork();
	if (pid_ < 0)
		throw std::runtime_error("fork failed");
	if (pid_ == 0) {
		// A test that dies leaves no device processes behind.
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		dup2(fd, 1);
		dup2(fd, 2);
		int null = open("/dev/null", O_RDONLY);
		dup2(null, 0);
		for (const auto &kv : env)
			setenv(kv.first.c_str(), kv.second.c_str(), 1);
		std::vector<char *> args;
		for (const auto &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execvp(args[0], args.data());
		// Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
		// from the test process; 127 is the shell's code for a command not found.
		_exit(127);
	}
	close(fd);
}

Process::~Process()
{
	if (running()) {
		kill(pid_, SIGKILL);
		waitpid(pid_, &status_, 0);
	}
}

// A status_ of -1 means not yet reaped. The first call that finds the process ended stores its
// status, and later calls stop before waitpid, since the pid may by then belong to another
// process.
bool Process::running()
{
	if (pid_ <= 0 || status_ != -1)
		return false;
	int st;
	pid_t r = waitpid(pid_, &st, WNOHANG);
	if (r == pid_) {
		status_ = st;
		return false;
	}
	return true;
}

// Checking running() first keeps the signal from a pid that was already reaped. Only this process
// gets it, not its children.
void Process::signal(int signo)
{
	if (running())
		kill(pid_, signo);
}

// The result is the raw wait status, to be read with WIFEXITED and its kin. After a timeout it is
// -1 and the process is left running.
int Process::wait(std::chrono::milliseconds timeout)
{
	if (!eventually([this] { return !running(); }, timeout))
		return -1;
	return status_;
}

std::string Process::output() const
{
	std::ifstream in(log_path_, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

bool Process::wait_for_output(const std::string &text, std::chrono::milliseconds timeout) const
{
	return eventually([&] { return output().find(text) != std::string::npos; }, timeout);
}

Broker::Broker(const DeviceRoot &root, int port, const std::string &extra_conf) : root_(root), port_(port)
{
	conf_ = root_.host("/etc/mosquitto.conf");
	std::string text;
	run_cmd(source_dir() + "/scripts/broker-conf " + std::to_string(port_) + " " + root_.path(), &text);
	root_.write_file("/etc/mosquitto.conf", text + extra_conf);
	start();
}

void Broker::start()
{
	proc_ = std::make_unique<Process>(std::vector<std::string>{"mosquitto", "-c", conf_},
					  root_.host("/var/mosquitto.log"));
	// Returns only once the port accepts connections, so clients can connect right away.
	if (!wait_port_open(port_, std::chrono::seconds(10)))
		throw std::runtime_error("broker did not start");
}

void Broker::stop()
{
	if (!proc_)
		return;
	proc_->signal(SIGTERM);
	proc_->wait(std::chrono::seconds(5));
	// Destroying the Process kills a broker that outlasted the five seconds. The empty pointer
	// makes a second stop() do nothing.
	proc_.reset();
}

int run_cmd(const std::string &cmdline, std::string *out)
{
	FILE *p = popen(cmdline.c_str(), "r");
	if (!p)
		return -1;
	char buf[4096];
	size_t n;
	// Reads to the end even when the caller wants no output, or the command could block on a full
	// pipe. Text is appended to out, which is not cleared first.
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		if (out)
			out->append(buf, n);
	int st = pclose(p);
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool wait_port_open(int port, std::chrono::milliseconds timeout)
{
	return eventually([port] {
		// A new socket for each try, as one whose connect failed cannot be reused portably.
		int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
		close(s);
		return ok;
	}, timeout);
}

} // namespace testsupport
