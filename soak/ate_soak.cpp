/*
 * ate under parallel test stations for minutes on end: each station a
 * socket of its own that sends a round of the line's commands (identity
 * reads, settings writes with Wi-Fi keys, LED and port checks, a command
 * the agent does not know), one at a time, each answer awaited and checked.
 * Counts wrong answers (errors) and answers that never came, and samples
 * ate's VmRSS for its slope after the warm-up. Runs in a network namespace
 * of its own, with the board's stand-in beside the agent.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ate/station_text.h"
#include "cfm.h"
#include "device.h"
#include "memory.h"
#include "options.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kUsage[] =
	"usage: ate_soak [--minutes M] [--stations N] [--rate R] [--sample-seconds S] [--max-slope KIB]\n"
	"N test stations (20) in parallel against ate on 127.0.0.1:7329, each sending\n"
	"R commands a second (50), one at a time, for M minutes (5): identity reads,\n"
	"settings and Wi-Fi key writes, LED and port checks and an unknown command,\n"
	"every answer checked. Reports errors, unanswered commands and ate's VmRSS\n"
	"sampled every S seconds (5) with its slope after the warm-up. Run it in a\n"
	"network namespace of its own (scripts/netns-run). Exit status 1 on any error\n"
	"or unanswered command, or a slope above KIB KiB/min (64), judged only when at\n"
	"least 4 minutes follow the warm-up.\n";

constexpr int kAnswerMs = 2000;
constexpr size_t kKeptErrors = 10;


struct Command {
	std::string text;
	std::string answer;	/* the reply, or how it begins when `prefix` */
	bool prefix;
};

/* Station `n`'s round: what a line sends a device, with values of its own. */
std::vector<Command> round_of(int n)
{
	std::string id = std::to_string(n);
	return {
		{"envram", "success", false},
		{"nvram set SSID Soak-" + id, "success", false},
		{"nvram set WPA_PW soak-key-" + id, "success", false},
		{"nvram set SSID=Soak-" + id + ";MTU_DHCP=1480;MeshPW=soak-mesh-" + id, "success", false},
		{"Velta_mfg htmlVersionInfo", "success:", true},
		{"Velta_mfg LanWanInfo", "success:", true},
		{"ledtest on", "success", false},
		{"ledtest off", "success", false},
		{"nvram get SSID", "error:", false},
		{"no-such-command " + id, "error:", false},
	};
}

struct Figures {
	std::mutex m;
	long sent = 0, answered = 0, errors = 0, unanswered = 0;
	std::vector<std::string> first_errors;

	void error(const std::string &what)
	{
		std::lock_guard<std::mutex> lock(m);
		errors++;
		if (first_errors.size() < kKeptErrors)
			first_errors.push_back(what);
	}
};

/* One station until `stop`: its round over and over at `rate` commands a second. */
void station(int n, double rate, const std::atomic<bool> &stop, Figures *f)
{
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(7329);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	const std::vector<Command> round = round_of(n);
	const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / rate));
	auto next = Clock::now() + step * n / 20;	/* the stations out of step */
	long sent = 0, answered = 0, unanswered = 0;
	for (size_t i = 0; !stop; i++, next += step) {
		std::this_thread::sleep_until(next);
		const Command &c = round[i % round.size()];
		std::string cipher = station_encrypt(c.text);
		sent++;
		if (sendto(s, cipher.data(), cipher.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) < 0) {
			f->error("station " + std::to_string(n) + ": send: " + strerror(errno));
			continue;
		}
		pollfd p{s, POLLIN, 0};
		char buf[4096];
		ssize_t len = poll(&p, 1, kAnswerMs) == 1 ? recv(s, buf, sizeof(buf), 0) : -1;
		if (len < 0) {
			unanswered++;
			f->error("station " + std::to_string(n) + ": no answer to [" + c.text + "]");
			continue;
		}
		answered++;
		std::string reply = station_decrypt(std::string(buf, static_cast<size_t>(len))).c_str();
		if (c.prefix ? reply.rfind(c.answer, 0) != 0 : reply != c.answer)
			f->error("station " + std::to_string(n) + ": [" + c.text + "] answered [" + reply + "]");
	}
	close(s);
	std::lock_guard<std::mutex> lock(f->m);
	f->sent += sent;
	f->answered += answered;
	f->unanswered += unanswered;
}

} // namespace

int main(int argc, char **argv)
{
	soak::Options o{5, 20, 50};
	int status;
	if (!soak::parse_options(argc, argv, kUsage, "--stations", &o, &status))
		return status;
	soak::end_early_on_signals();
	try {
		testsupport::DeviceRoot root;
		prod_cfm_set_val("lan.ip", "127.0.0.1");
		prod_cfm_commit();
		testsupport::Process board({testsupport::bin_dir() + "/board-sim"}, root.host("/var/board.log"));
		if (!board.wait_for_output("listening", 10s)) {
			fprintf(stderr, "ate_soak: the board's stand-in did not start\n%s", board.output().c_str());
			return 1;
		}
		testsupport::Process ate({testsupport::bin_dir() + "/ate"}, root.host("/var/ate.log"));
		if (!ate.wait_for_output("ATE start loop.", 20s)) {
			fprintf(stderr, "ate_soak: ate did not start\n%s", ate.output().c_str());
			return 1;
		}
		printf("ate_soak: %d stations, %.0f commands/s each, %.1f min\n", o.clients, o.rate, o.minutes);
		fflush(stdout);

		size_t log_from = ate.output().size();	/* its start-up lines are not the run's */
		std::atomic<bool> stop{false};
		Figures f;
		std::vector<std::thread> stations;
		for (int n = 0; n < o.clients; n++)
			stations.emplace_back(station, n, o.rate, std::cref(stop), &f);
		soak::Memory memory;
		const double run_s = o.minutes * 60;
		const auto start = Clock::now();
		for (int i = 0; soak::seconds_since(start) < run_s && !soak::ended_early(); i++) {
			memory.take(ate.pid(), soak::seconds_since(start));
			auto next = start + std::chrono::duration_cast<Clock::duration>(
						    std::chrono::duration<double>(o.sample_s * (i + 1)));
			std::this_thread::sleep_until(std::min(next, start + std::chrono::duration_cast<Clock::duration>(
										  std::chrono::duration<double>(run_s))));
		}
		memory.take(ate.pid(), soak::seconds_since(start));
		stop = true;
		for (std::thread &t : stations)
			t.join();
		bool alive = ate.running();

		printf("commands: %ld sent (%.0f/s), %ld answered, %ld unanswered, %ld errors\n", f.sent, f.sent / run_s,
		       f.answered, f.unanswered, f.errors);
		for (const std::string &e : f.first_errors)
			printf("  %s\n", e.c_str());
		if (!alive)
			printf("ate ended during the run\n%s", ate.output().c_str());
		f.errors += soak::print_lines_with(stdout, "ate", ate.output().substr(log_from), "[ATE] ERROR ");
		double slope = memory.report(stdout, "ate", run_s, o.max_slope);
		if (soak::ended_early())
			printf("ate_soak: ended early by a signal\n");
		bool slope_met = !soak::Memory::slope_judged(run_s) || slope <= o.max_slope;
		bool met = !soak::ended_early() && alive && f.errors == 0 && f.unanswered == 0 && f.answered == f.sent &&
			   slope_met;
		printf("ate_soak: %s (errors %ld, unanswered %ld, VmRSS slope %s)\n", met ? "passed" : "FAILED", f.errors,
		       f.unanswered, soak::Memory::slope_judged(run_s) ? (slope_met ? "met" : "missed") : "not judged");
		return met ? 0 : 1;
	} catch (const std::exception &e) {
		fprintf(stderr, "ate_soak: %s\n", e.what());
		return 1;
	}
}
