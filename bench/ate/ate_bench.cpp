/*
 * Round trips per second of "envram" through the station's path (encrypt,
 * send, wait, receive, decrypt) against a running `ate`, and of a plain UDP
 * echo of the same datagram sizes, both on loopback in one run. Prints both
 * rates and their ratio; the target is at least 0.5. Also prints the cipher's
 * own rate (encrypt and decrypt of one datagram) for the smallest and the
 * largest datagram.
 *
 * Runs in a network namespace of its own (port 7329) and a temporary device root.
 * Usage: ate_bench [ROUND_TRIPS]
 */
#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ate/cipher.h"
#include "fw_cmdline.h"

namespace {

const int ECHO_PORT = 7330;

sockaddr_in loopback(int port)
{
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(static_cast<uint16_t>(port));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

pid_t start_echo()
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a = loopback(ECHO_PORT);
	if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
		perror("echo bind");
		exit(1);
	}
	pid_t pid = fork();
	if (pid == 0) {
		char buf[4096];
		for (;;) {
			sockaddr_in from{};
			socklen_t len = sizeof(from);
			ssize_t n = recvfrom(s, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len);
			if (n >= 0)
				sendto(s, buf, n, 0, reinterpret_cast<sockaddr *>(&from), len);
		}
	}
	close(s);
	return pid;
}

pid_t start_ate(const std::string &bin, const std::string &root)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (!freopen((root + "/ate.log").c_str(), "w", stdout))
			_exit(127);
		execl((bin + "/ate").c_str(), "ate", static_cast<char *>(nullptr));
		_exit(127);
	}
	return pid;
}

/* One exchange; false when no answer came within a second. */
bool round_trip(int s, const sockaddr_in &to, const unsigned char *out, int outlen, bool station,
		std::string *text)
{
	unsigned char buf[4096];
	if (sendto(s, out, outlen, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) != outlen)
		return false;
	pollfd p{s, POLLIN, 0};
	if (poll(&p, 1, 1000) != 1)
		return false;
	ssize_t n = recv(s, buf, sizeof(buf), 0);
	if (n <= 0)
		return false;
	if (station) {
		char plain[4096 + 16] = {0};
		AesCbcDecrypt128(buf, plain, static_cast<int>(n));
		*text = plain;
	}
	return true;
}

double rate(int port, bool station, int count)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in to = loopback(port);
	std::string text;
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < count; i++) {
		unsigned char plain[16] = "envram", cipher[16];
		if (station)
			AesCbcEncrypt128(plain, cipher, 16);
		else
			memcpy(cipher, plain, 16);
		if (!round_trip(s, to, cipher, 16, station, &text) || (station && text != "success")) {
			fprintf(stderr, "ate_bench: round trip %d failed [%s]\n", i, text.c_str());
			exit(1);
		}
	}
	double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	close(s);
	return count / secs;
}

/* Datagrams per second through encrypt and decrypt, `len` bytes each. */
double cipher_rate(int len, int count)
{
	static unsigned char plain[2112], cipher[2112], back[2112];
	memset(plain, 'c', sizeof(plain));
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < count; i++) {
		plain[0] = static_cast<unsigned char>(i);
		AesCbcEncrypt128(plain, cipher, len);
		AesCbcDecrypt128(cipher, back, len);
		if (back[0] != plain[0]) {
			fprintf(stderr, "ate_bench: cipher round trip %d differs\n", i);
			exit(1);
		}
	}
	return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs("usage: ate_bench [ROUND_TRIPS]\n"
		      "Times ROUND_TRIPS (20000) envram round trips through the station path against a plain UDP echo,\n"
		      "in a network namespace of its own (root).\n",
		      stdout);
		return 0;
	}
	for (int i = 1; i < argc; i++)
		if (i > 1 || atoi(argv[i]) <= 0)
			return fw_bad_argument("ate_bench", argv[i]);
	int count = argc > 1 ? atoi(argv[1]) : 20000;
	if (count <= 0)
		return 2;
	if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
		fprintf(stderr, "ate_bench: needs root for a network namespace of its own\n");
		return 1;
	}
	char tmpl[] = "/tmp/atebench.XXXXXX";
	if (!mkdtemp(tmpl))
		return 1;
	std::string root = tmpl, bin = ATE_BENCH_BIN_DIR;
	setenv("FW_ROOT", root.c_str(), 1);
	std::string layout = "mkdir -p '" + root + "/var/lock' '" + root + "/cfg' && " + bin +
			     "/cfm set lan.ip 127.0.0.1 > /dev/null";
	if (system(layout.c_str()) != 0)
		return 1;

	pid_t echo = start_echo();
	pid_t ate = start_ate(bin, root);
	/* the agent is up once it answers */
	bool up = false;
	for (int i = 0; i < 100 && !up; i++) {
		int s = socket(AF_INET, SOCK_DGRAM, 0);
		unsigned char plain[16] = "envram", cipher[16];
		AesCbcEncrypt128(plain, cipher, 16);
		std::string text;
		up = round_trip(s, loopback(7329), cipher, 16, true, &text);
		close(s);
	}
	if (!up) {
		fprintf(stderr, "ate_bench: the agent did not answer (log in %s)\n", root.c_str());
		kill(echo, SIGKILL);
		kill(ate, SIGKILL);
		return 1;
	}
	rate(ECHO_PORT, false, count / 10);	/* warm-up */
	double echo_rate = rate(ECHO_PORT, false, count);
	double ate_rate = rate(7329, true, count);
	printf("udp echo        %10.0f round trips/s (16-byte datagrams, loopback)\n", echo_rate);
	printf("ate envram      %10.0f round trips/s (station path: AES-128-CBC both ways)\n", ate_rate);
	printf("ratio ate/echo  %10.2f (target >= 0.50)\n", ate_rate / echo_rate);
	printf("cipher 16 B     %10.0f datagrams/s (encrypt and decrypt)\n", cipher_rate(16, count * 10));
	printf("cipher 2096 B   %10.0f datagrams/s (encrypt and decrypt)\n", cipher_rate(2096, count));
	kill(echo, SIGKILL);
	kill(ate, SIGKILL);
	waitpid(echo, nullptr, 0);
	waitpid(ate, nullptr, 0);
	std::string cleanup = "rm -rf '" + root + "'";
	return system(cleanup.c_str()) == 0 && ate_rate / echo_rate >= 0.5 ? 0 : 1;
}
