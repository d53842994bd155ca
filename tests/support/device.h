/*
 * Test fixture pieces for running the daemons as processes: a device root
 * of its own, its broker, and child processes whose output is kept.
 * Each test binary runs in a network namespace of its own (scripts/netns-run),
 * so the broker listens on the device's fixed port 1883.
 */
#ifndef TESTSUPPORT_DEVICE_H
#define TESTSUPPORT_DEVICE_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

/*
 * Folder of the built programs (lychgate, tools, stand-ins); FW_TEST_BIN_DIR
 * when set, so that a test runs installed programs in their place.
 */
std::string bin_dir();
/* The source tree, for scripts. */
std::string source_dir();

/*
 * Puts the device's module tools (bin/modtools: insmod and rmmod of the
 * portal module reach its stand-in) first on the PATH of this process and
 * its children, as on a device the daemon finds the real ones; once is enough.
 */
void put_modtools_first_on_path();

/*
 * A fresh device root laid out as on a device (/cfg, /var, /etc, the
 * firmware's "/lib/modules/portal.ko", ...), made the FW_ROOT of this process
 * and of its children, with the module tools first on the PATH; removed on
 * destruction.
 */
class DeviceRoot {
public:
	DeviceRoot();
	~DeviceRoot();
	DeviceRoot(const DeviceRoot &) = delete;
	DeviceRoot &operator=(const DeviceRoot &) = delete;

	const std::string &path() const { return root_; }
	/* Host path of a firmware path ("/var/mem.db"). */
	std::string host(const std::string &fw_path) const;
	/* Writes a file under the root, making its folders. */
	void write_file(const std::string &fw_path, const std::string &content) const;
	bool exists(const std::string &fw_path) const;
	std::string read_file(const std::string &fw_path) const;

private:
	std::string root_;
};

/* A child process with its standard output and error kept in a file. */
class Process {
public:
	Process(const std::vector<std::string> &argv, const std::string &log_path,
		const std::map<std::string, std::string> &env = {});
	~Process();	/* kills with SIGKILL when still running */
	Process(const Process &) = delete;
	Process &operator=(const Process &) = delete;

	pid_t pid() const { return pid_; }
	bool running();
	void signal(int signo);
	/* Waits for the end; the raw wait status, or -1 on timeout. */
	int wait(std::chrono::milliseconds timeout);
	std::string output() const;
	/* Waits until the output holds `text`; false on timeout. */
	bool wait_for_output(const std::string &text, std::chrono::milliseconds timeout) const;

private:
	pid_t pid_ = -1;
	int status_ = -1;
	std::string log_path_;
};

/*
 * The device's MQTT broker on 127.0.0.1:1883 (or `port`), stoppable and
 * restartable; `extra_conf` is appended to its configuration (mesh bridges).
 */
class Broker {
public:
	explicit Broker(const DeviceRoot &root, int port = 1883, const std::string &extra_conf = "");
	void start();
	void stop();
	int port() const { return port_; }

private:
	const DeviceRoot &root_;
	int port_;
	std::string conf_;
	std::unique_ptr<Process> proc_;
};

/* Waits until `pred` holds, polling; false on timeout. */
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

/* Runs a command line through sh; its exit status. Output goes to `out` when given. */
int run_cmd(const std::string &cmdline, std::string *out = nullptr);

bool wait_port_open(int port, std::chrono::milliseconds timeout);

} // namespace testsupport

#include "device_inl.h"

#endif
