/*
 * Replaces one of dnsmasq's files and tells the running dnsmasq to read it again. The new text is
 * compared with the current one, written to a temporary file, renamed into place, and only then is
 * the signal sent, so dnsmasq never reloads the old text. Paths given as firmware paths go through
 * fw_path before use; the reader takes host paths.
 */
#include "platform/sysutil/dnsmasq_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "fw_root.h"
#include "platform/util/unique_fd.h"
#include "prod_common_debug.h"

namespace sysutil {

namespace {

const char kDir[] = "/var/dnsmasq";
const char kPidFile[] = "/var/dnsmasq/dnsmasq.pid";

bool write_atomically(const std::string &host_path, const std::string &text)
{
	// In the same directory, since rename cannot cross filesystems.
	std::string tmp = host_path + ".new";
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	// Synced before the rename, or a power cut could leave the final name on a file without its
	// data.
	bool ok = fwutil::write_all(fd, text) && fsync(fd) == 0;
	// close stands first so that it runs even when the write failed.
	ok = close(fd) == 0 && ok;
	if (ok && rename(tmp.c_str(), host_path.c_str()) == 0)
		return true;
	unlink(tmp.c_str());
	return false;
}

/* SIGHUP to the dnsmasq of the pid file; a stale pid that now names another program is left alone. */
void reload_dnsmasq()
{
	std::string pid_text = read_text(fw_path(std::string(kPidFile)));
	int pid = atoi(pid_text.c_str());
	// A missing or unreadable pid file gives 0 here. Zero and negative values must not reach kill,
	// which would signal whole groups of processes.
	if (pid <= 0) {
		prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "prod", "no dnsmasq to reload");
		return;
	}
	std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
	if (comm != "dnsmasq\n") {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "pid %d of %s is not dnsmasq", pid, kPidFile);
		return;
	}
	if (kill(pid, SIGHUP) != 0)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "reload dnsmasq: %s", strerror(errno));
}

} // namespace

/* Plain reads: the streams' locale set-up alone would add half a MiB to the daemon's memory. */
std::string read_text(const std::string &host_path)
{
	std::string text;
	fwutil::unique_fd fd(open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
	if (fd.fd < 0)
		return text;
	char buf[4096];
	for (;;) {
		ssize_t n = read(fd.fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		// Drops what was read so far: a partial text must not pass for the whole file.
		if (n < 0)
			return "";
		if (n == 0)
			return text;
		text.append(buf, static_cast<size_t>(n));
	}
}

int replace_dnsmasq_file(const char *fw_file, const std::string &text)
{
	// The result is not checked: the directory usually exists, and any other failure shows when
	// the file is opened.
	mkdir(fw_path(std::string(kDir)).c_str(), 0755);
	std::string host_path = fw_path(std::string(fw_file));
	// A missing file reads as "", so replacing it with "" creates nothing.
	if (read_text(host_path) == text)
		return 0;
	if (!write_atomically(host_path, text)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "write %s: %s", fw_file, strerror(errno));
		return -1;
	}
	// The result stays 0 even when no dnsmasq could be signalled: the file is in place for its
	// next start.
	reload_dnsmasq();
	return 0;
}

} // namespace sysutil
