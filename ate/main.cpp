#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ate/ate.h"
#include "ate/ate_log.h"
#include "cfm.h"
#include "fw_cmdline.h"
#include "fw_root.h"
#include "sysutil.h"

namespace {

/* The board's one-time GPIO script, from the device root, then removed. */
void run_gpio_conf()
{
	char host[4096];
	if (!fw_path("/etc/gpio_conf", host, sizeof(host)) || strchr(host, '\''))
		return;
	doSystemCmd("sh '%s' 2> /dev/null", host);
	doSystemCmd("rm '%s' 2> /dev/null", host);
}

const char usage[] =
	"usage: ate [--syslog]\n"
	"       ate --help | --version\n"
	"The factory test agent of the device root FW_ROOT (/ when unset): serves\n"
	"the test station's encrypted commands on UDP port 7329 of \"lan.ip\".\n"
	"  --syslog   the log lines to syslog (so does the setting log.syslog = 1)\n"
	"Exit status: 1 when another instance runs or the socket cannot be bound, 2 bad usage.\n";

} // namespace

int main(int argc, char **argv)
{
	int status = fw_daemon_options(argc, argv, "ate", usage);
	if (status >= 0)
		return status;
	if (ipc_lock_nowait("ate") == 0) {
		ATE_LOG(ATE_FAIL, "ignore reset msg, because ate is running already.");
		return 1;
	}
	ATE_LOG(ATE_INFO, "ate start");
	/* a vanished RF tool must give an error reply, not end the agent */
	signal(SIGPIPE, SIG_IGN);
	do_file_cmd("/var/ate.pid", 0, "%d", getpid());
	if (init_platform() == 0)
		ATE_LOG(ATE_FAIL, "init platform error");

	char lan_ip[20] = {0};
	GetValue("lan.ip", lan_ip);
	sockaddr_in local{};
	local.sin_family = AF_INET;
	local.sin_addr.s_addr = inet_addr(lan_ip);
	local.sin_port = htons(ATE_PORT);

	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (sock < 0) {
		ATE_LOG(ATE_FAIL, "Failed(%d) to create socket, %s.", errno, strerror(errno));
		return 1;
	}
	int on = 1;
	if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
		close(sock);
		ATE_LOG(ATE_FAIL, "Failed(%d) to setsockopt SO_REUSEADDR, %s.", errno, strerror(errno));
		return 1;
	}
	if (bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
		close(sock);
		ATE_LOG(ATE_FAIL, "Failed(%d) to bind socket, %s.", errno, strerror(errno));
		return 1;
	}
	run_gpio_conf();
	init_reset_button();
	ATE_LOG(ATE_INFO, "ATE start loop.");
	ate_loop(sock);
	return 0;
}
