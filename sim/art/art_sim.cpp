/*
 * RF test tool stand-in: makes the pipes "/var/art/art.in" and
 * "/var/art/art.out" under the device root, takes each read of art.in as one
 * command, records it in "/var/art/commands.log" (one line each) and answers
 * with a line of output and then a piece ending in "CONTROL DONE".
 * "/var/art/art.ctl" (tools/art-ctl) sets a delay before the answer, or no
 * answer at all; it is read again for every command.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fw_cmdline.h"
#include "fw_root.h"

namespace {

struct Control {
	long delay_ms = 0;
	bool silent = false;
};

Control read_control()
{
	Control c;
	std::ifstream in(fw_path(std::string("/var/art/art.ctl")));
	std::string key;
	while (in >> key) {
		if (key == "delay_ms")
			in >> c.delay_ms;
		else if (key == "silent")
			in >> c.silent;
	}
	return c;
}

bool make_fifo(const std::string &path)
{
	if (mkfifo(path.c_str(), 0600) == 0 || errno == EEXIST)
		return true;
	fprintf(stderr, "art-sim: mkfifo %s: %s\n", path.c_str(), strerror(errno));
	return false;
}

void write_all(int fd, const std::string &s)
{
	size_t off = 0;
	while (off < s.size()) {
		ssize_t n = write(fd, s.data() + off, s.size() - off);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		off += n;
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--version") == 0)
		return fw_print_version("art-sim");
	if (argc > 1) {
		bool help = argc == 2 && strcmp(argv[1], "--help") == 0;
		if (!help)
			fw_bad_argument("art-sim", argv[1]);
		fputs("usage: art-sim\n"
		      "RF test tool stand-in: the pipes /var/art/art.in and art.out under FW_ROOT;\n"
		      "tools/art-ctl steers it.\n",
		      help ? stdout : stderr);
		return help ? 0 : 2;
	}
	signal(SIGPIPE, SIG_IGN);
	std::string dir = fw_path(std::string("/var/art"));
	mkdir(fw_path(std::string("/var")).c_str(), 0755);
	mkdir(dir.c_str(), 0755);
	std::string in_path = dir + "/art.in", out_path = dir + "/art.out";
	if (!make_fifo(in_path) || !make_fifo(out_path))
		return 1;
	/* read-write ends never block on open and never see end-of-file */
	int in = open(in_path.c_str(), O_RDWR | O_CLOEXEC);
	int out = open(out_path.c_str(), O_RDWR | O_CLOEXEC);
	if (in < 0 || out < 0) {
		fprintf(stderr, "art-sim: open: %s\n", strerror(errno));
		return 1;
	}
	printf("art-sim: pipes ready in %s\n", dir.c_str());
	fflush(stdout);
	for (;;) {
		char buf[4096];
		ssize_t n = read(in, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			fprintf(stderr, "art-sim: read: %s\n", strerror(errno));
			return 1;
		}
		std::string cmd(buf, n);
		std::ofstream(dir + "/commands.log", std::ios::app) << cmd << '\n';
		printf("art-sim: command [%s]\n", cmd.c_str());
		fflush(stdout);
		Control c = read_control();
		if (c.silent)
			continue;
		if (c.delay_ms > 0)
			usleep(static_cast<useconds_t>(c.delay_ms) * 1000);
		write_all(out, "cmd=" + cmd + " status=0\n");
		usleep(1000);
		write_all(out, "art: CONTROL DONE\n");
	}
}
