/*
 * The test station's side of the factory protocol: encrypts each command,
 * sends it to ADDRESS:7329, waits for the reply and prints it decrypted.
 *
 *   ate-station [-t SECONDS] [-p PORT] [-v] ADDRESS COMMAND [WORD]...
 *   ate-station [-t SECONDS] [-p PORT] [-v] -f FILE ADDRESS     (one command a line)
 *
 * With -f each reply is printed beside its command, "COMMAND<TAB>REPLY".
 * Exit status (the highest of all commands'): 0 every reply began with
 * "success", 1 a reply "error" (or anything else), 2 bad usage, 3 a batch
 * with failed pairs ("success:error:" and the pairs), 4 no reply in time.
 * -v also prints the sizes of the datagrams on standard error.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ate/cipher.h"
#include "fw_cmdline.h"

namespace {

const size_t MAX_TEXT = 4096;

enum Status { DONE = 0, ERROR_REPLY = 1, USAGE = 2, FAILED_PAIRS = 3, NO_REPLY = 4 };

struct Options {
	double timeout_s = 5;
	int port = 7329;
	bool verbose = false;
	const char *file = nullptr;
	sockaddr_in to{};
};

const char usage_text[] =
	"usage: ate-station [-t SECONDS] [-p PORT] [-v] ADDRESS COMMAND [WORD]...\n"
	"       ate-station [-t SECONDS] [-p PORT] [-v] -f FILE ADDRESS\n"
	"       ate-station --help | --version\n"
	"Sends each command to the factory test agent at ADDRESS (port 7329) and\n"
	"prints its reply. -t: seconds to wait for each reply (5); -f: one command\n"
	"a line (empty lines skipped), each reply printed beside its command,\n"
	"\"COMMAND<TAB>REPLY\"; -v: datagram sizes on standard error.\n"
	"Exit status, the highest of all commands': 0 every reply \"success...\",\n"
	"1 a reply \"error...\", 2 bad usage, 3 a batch with failed pairs\n"
	"(\"success:error:PAIR;...\"), 4 no reply in time.\n";

int usage()
{
	fputs(usage_text, stderr);
	return USAGE;
}

/* A reply's status: a batch that lists failed pairs is no success. */
int reply_status(const char *text)
{
	const char batch_failed[] = "success:error:";
	if (strncmp(text, "success", 7) != 0)
		return ERROR_REPLY;
	if (strncmp(text, batch_failed, sizeof(batch_failed) - 1) == 0 && text[sizeof(batch_failed) - 1])
		return FAILED_PAIRS;
	return DONE;
}

/* Sends one command and prints its reply (beside the command for a batch); its Status. */
int exchange(int sock, const Options &o, const std::string &command)
{
	int len = static_cast<int>((command.size() + 15) & ~static_cast<size_t>(15));
	std::string plain = command;
	plain.resize(len + 16, '\0');
	std::vector<unsigned char> cipher(plain.size());
	AesCbcEncrypt128(plain.data(), cipher.data(), len);
	if (sendto(sock, cipher.data(), len, 0, reinterpret_cast<const sockaddr *>(&o.to), sizeof(o.to)) < 0) {
		fprintf(stderr, "ate-station: send: %s\n", strerror(errno));
		return NO_REPLY;
	}
	if (o.verbose)
		fprintf(stderr, ">> %d bytes\n", len);

	auto deadline = std::chrono::steady_clock::now() +
			std::chrono::milliseconds(static_cast<long>(o.timeout_s * 1000));
	for (;;) {
		long left = std::chrono::duration_cast<std::chrono::milliseconds>(
				    deadline - std::chrono::steady_clock::now())
				    .count();
		if (left <= 0)
			break;
		pollfd p{sock, POLLIN, 0};
		int n = poll(&p, 1, static_cast<int>(left));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		unsigned char buf[MAX_TEXT + 16] = {0};
		sockaddr_in from{};
		socklen_t fromlen = sizeof(from);
		ssize_t got = recvfrom(sock, buf, MAX_TEXT, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
		if (got < 0)
			continue;
		/* only the device's own answer counts */
		if (from.sin_addr.s_addr != o.to.sin_addr.s_addr || from.sin_port != o.to.sin_port)
			continue;
		if (o.verbose)
			fprintf(stderr, "<< %zd bytes\n", got);
		char text[MAX_TEXT + 16] = {0};
		AesCbcDecrypt128(buf, text, static_cast<int>(got));
		text[got] = '\0';
		if (o.file)
			printf("%s\t%s\n", command.c_str(), text);
		else
			printf("%s\n", text);
		fflush(stdout);
		return reply_status(text);
	}
	if (o.file) {
		printf("%s\t(no reply)\n", command.c_str());
		fflush(stdout);
	}
	fprintf(stderr, "ate-station: no reply to [%s]\n", command.c_str());
	return NO_REPLY;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs(usage_text, stdout);
		return DONE;
	}
	if (argc == 2 && strcmp(argv[1], "--version") == 0)
		return fw_print_version("ate-station");
	Options o;
	int opt;
	opterr = 0;	/* the bad option is named below */
	for (int at = optind; (opt = getopt(argc, argv, "+t:p:f:v")) != -1; at = optind) {
		switch (opt) {
		case 't': o.timeout_s = atof(optarg); break;
		case 'p': o.port = atoi(optarg); break;
		case 'f': o.file = optarg; break;
		case 'v': o.verbose = true; break;
		default:
			/* getopt stays on an element with more letters to read */
			fw_bad_argument("ate-station", optind > at ? argv[optind - 1] : argv[at]);
			return usage();
		}
	}
	if (optind >= argc || o.timeout_s <= 0 || o.port <= 0 || o.port > 65535)
		return usage();
	o.to.sin_family = AF_INET;
	o.to.sin_port = htons(static_cast<uint16_t>(o.port));
	if (inet_pton(AF_INET, argv[optind], &o.to.sin_addr) != 1) {
		fprintf(stderr, "ate-station: not an IPv4 address: %s\n", argv[optind]);
		return USAGE;
	}
	std::vector<std::string> commands;
	if (o.file) {
		if (optind + 1 != argc)
			return usage();
		std::ifstream in(o.file);
		if (!in) {
			fprintf(stderr, "ate-station: cannot read %s\n", o.file);
			return USAGE;
		}
		for (std::string line; std::getline(in, line);) {
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			if (!line.empty())
				commands.push_back(line);
		}
	} else {
		if (optind + 1 >= argc)
			return usage();
		std::string cmd = argv[optind + 1];
		for (int i = optind + 2; i < argc; i++)
			cmd += std::string(" ") + argv[i];
		commands.push_back(cmd);
	}

	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (sock < 0) {
		fprintf(stderr, "ate-station: socket: %s\n", strerror(errno));
		return NO_REPLY;
	}
	int worst = DONE;
	for (const auto &c : commands) {
		int r = exchange(sock, o, c);
		if (r > worst)
			worst = r;
	}
	close(sock);
	return worst;
}
