/*
 * The bus between processes through the real broker: bus_sink subscribes and
 * prints every handler call; mosquitto_pub and mosquitto_sub stand for the
 * other processes of the device and for a peer node.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <set>
#include <sstream>

#include "cfm.h"
#include "device.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

class Bus : public ::testing::Test {
protected:
	void SetUp() override
	{
		prod_cfm_set_val("mesh.node.id", "node-a");
		prod_cfm_commit();
	}

	void start_sink(std::vector<std::string> args)
	{
		args.insert(args.begin(), bin_dir() + "/bus_sink");
		sink_ = std::make_unique<Process>(args, root_.host("/var/sink.log"));
		ASSERT_TRUE(sink_->wait_for_output("ready\n", 10s)) << sink_->output();
	}

	/* Lines of the sink's output that start with `prefix`. */
	std::vector<std::string> lines(const std::string &prefix) const
	{
		std::vector<std::string> out;
		std::istringstream in(sink_->output());
		for (std::string line; std::getline(in, line);)
			if (line.compare(0, prefix.size(), prefix) == 0)
				out.push_back(line);
		return out;
	}

	/* The handler calls ("A" and "B" lines) for bus.test.seq, in order. */
	std::vector<std::string> seq_calls() const
	{
		std::vector<std::string> out;
		for (const std::string &l : lines(""))
			if (l.compare(1, 14, " bus.test.seq ") == 0)
				out.push_back(l);
		return out;
	}

	/* Publishes `count` lines "<tag><n>" from another process. */
	void publish_lines(const std::string &topic, const std::string &tag, int count)
	{
		std::string file = root_.host("/var/lines.txt");
		std::ofstream f(file);
		for (int i = 0; i < count; i++)
			f << tag << i << "\n";
		f.close();
		ASSERT_EQ(run_cmd("mosquitto_pub -q 1 -t " + topic + " -l < " + file), 0);
	}

	void pub(const std::string &args) { ASSERT_EQ(run_cmd("mosquitto_pub -q 1 " + args), 0); }

	/* Waits until the sink is subscribed again: a mark from another process gets through. */
	void wait_resubscribed()
	{
		int mark = 0;
		ASSERT_TRUE(eventually([&] {
			std::string m = "mark" + std::to_string(mark++);
			return run_cmd("mosquitto_pub -q 1 -t bus.test.seq -m " + m) == 0 &&
			       sink_->wait_for_output(" nul " + m + "\n", 300ms);
		}, 20s)) << sink_->output();
	}

	void storm_across_restart(bool reconnected);

	/* Waits until the sink printed `n` lines starting with `prefix`. */
	bool wait_lines(const std::string &prefix, size_t n, std::chrono::milliseconds t = 30s)
	{
		return eventually([&] { return lines(prefix).size() >= n; }, t);
	}

	DeviceRoot root_;
	Broker broker_{root_};
	std::unique_ptr<Process> sink_;
};

/* The lines a watching mosquitto_sub printed, but its "mark" probes. */
std::vector<std::string> unmarked(const Process &watch)
{
	std::istringstream in(watch.output());
	std::vector<std::string> got;
	for (std::string l; std::getline(in, l);)
		if (l != "mark")
			got.push_back(l);
	return got;
}

/* Exactly "<tag>0" .. "<tag><count - 1>", in order. */
void expect_numbered(const std::vector<std::string> &got, const std::string &tag, int count)
{
	ASSERT_EQ(got.size(), size_t(count));
	for (int i = 0; i < count; i++)
		ASSERT_EQ(got[i], tag + std::to_string(i));
}

/* Every "A"/"B" line for `topic` holds "<tag><n>", n = 0.. in order, A before B. */
void expect_sequence(const std::vector<std::string> &got, const std::string &topic,
		     const std::string &tag, int count)
{
	ASSERT_EQ(got.size(), size_t(2 * count));
	for (int i = 0; i < count; i++) {
		std::string body = tag + std::to_string(i);
		std::string rest = " " + topic + " " + std::to_string(body.size()) + " nul " + body;
		ASSERT_EQ(got[2 * i], "A" + rest) << "message " << i;
		ASSERT_EQ(got[2 * i + 1], "B" + rest) << "message " << i;
	}
}

TEST_F(Bus, TenThousandMessagesReachBothHandlersOnceInOrder)
{
	start_sink({"bus.test.seq"});
	publish_lines("bus.test.seq", "m", 10000);
	ASSERT_TRUE(wait_lines("A bus.test.seq", 10000));
	std::this_thread::sleep_for(300ms);	/* any duplicate would show now */
	expect_sequence(seq_calls(), "bus.test.seq", "m", 10000);
}

/*
 * A backlog that waited in the broker and the socket while the subscriber
 * took nothing arrives as one stream, handed to the loop in batches: each
 * message once, in order, to both handlers, and a lone one after it still
 * gets through at once.
 */
TEST_F(Bus, BacklogDrainsOnceInOrderAndALoneMessageFollows)
{
	start_sink({"bus.test.seq", "bus.test.lone"});
	sink_->signal(SIGSTOP);
	publish_lines("bus.test.seq", "d", 20000);
	sink_->signal(SIGCONT);
	ASSERT_TRUE(sink_->wait_for_output("B bus.test.seq 6 nul d19999\n", 60s)) << seq_calls().size();
	pub("-t bus.test.lone -m after");
	ASSERT_TRUE(sink_->wait_for_output("B bus.test.lone 5 nul after\n", 5s)) << sink_->output();
	std::this_thread::sleep_for(300ms);	/* any duplicate would show now */
	expect_sequence(seq_calls(), "bus.test.seq", "d", 20000);
}

/*
 * While a handler blocks, the daemon takes no more than its queue holds and
 * leaves the rest of a storm with the broker; what the handler publishes
 * meanwhile still goes out. Afterwards everything arrives once, in order.
 */
TEST_F(Bus, StormWhileAHandlerBlocksWaitsAtTheBrokerAndLosesNothing)
{
	start_sink({"--tick", "bus.test.seq"});
	pub("-t bus.test.hold -m 1500");
	publish_lines("bus.test.seq", "h", 3000);
	ASSERT_TRUE(sink_->wait_for_output("publish bus.test.held 0\n", 10s)) << sink_->output();
	ASSERT_TRUE(sink_->wait_for_output("B bus.test.seq 5 nul h2999\n", 30s)) << sink_->output();
	std::this_thread::sleep_for(300ms);	/* any duplicate would show now */
	expect_sequence(seq_calls(), "bus.test.seq", "h", 3000);
	EXPECT_EQ(sink_->output().find("dropped"), std::string::npos) << sink_->output();
	/* The loop's own publications come back again. */
	std::string after = sink_->output().substr(sink_->output().find("publish bus.test.held 0\n"));
	EXPECT_NE(after.find("tick "), std::string::npos) << after;
}

/*
 * A message is acknowledged to the broker only once it was handled: what a
 * process took in and had not handled when it was killed comes again to its
 * next run (the same client, a persistent session), none lost.
 */
TEST_F(Bus, MessagesTakenInButNotHandledWhenKilledComeToTheNextRun)
{
	start_sink({"bus.test.seq"});
	pub("-t bus.test.hold -m 1500");
	publish_lines("bus.test.seq", "k", 300);
	/* the sink reads what it may while its handler blocks */
	std::this_thread::sleep_for(500ms);
	sink_->signal(SIGKILL);
	sink_->wait(5s);
	EXPECT_TRUE(seq_calls().empty()) << sink_->output();

	start_sink({"bus.test.seq"});
	ASSERT_TRUE(wait_lines("B bus.test.seq 4 nul k299", 1)) << sink_->output();
	std::vector<std::string> got = seq_calls();
	/* the one in hand when it died may come twice, never one missing or out of order */
	std::vector<std::string> bodies;
	for (size_t i = 0; i < got.size(); i += 2)
		if (bodies.empty() || got[i].substr(1) != bodies.back())
			bodies.push_back(got[i].substr(1));
	ASSERT_EQ(bodies.size(), 300u) << sink_->output();
	for (int i = 0; i < 300; i++) {
		std::string body = "k" + std::to_string(i);
		ASSERT_EQ(bodies[i], " bus.test.seq " + std::to_string(body.size()) + " nul " + body);
	}
}

/*
 * A process killed while nothing waits for it starts again on the session the
 * broker kept, which meanwhile queued a backlog several times its
 * read-ahead: the broker sends it ahead of the acknowledgements of the
 * renewed subscriptions, and a handler publishes for each message. The
 * process works through it at its own pace, each message once and in order,
 * and keeps its link (a lost one would bring everything unacknowledged
 * again).
 */
TEST_F(Bus, ARestartedProcessDrainsItsBacklogOnceWhileItsHandlerPublishes)
{
	const int n = 5000;
	start_sink({"bus.test.seq"});
	Process watch({"mosquitto_sub", "-q", "1", "-t", "bus.test.echoed"}, root_.host("/var/echoed.log"));
	ASSERT_TRUE(eventually([&] {
		return run_cmd("mosquitto_pub -q 1 -t bus.test.echoed -m mark") == 0 &&
		       watch.wait_for_output("mark\n", 300ms);
	}, 10s)) << watch.output();
	sink_->signal(SIGKILL);
	sink_->wait(5s);
	publish_lines("bus.test.echo", "e", n);

	start_sink({"bus.test.seq"});
	ASSERT_TRUE(watch.wait_for_output("e" + std::to_string(n - 1) + "\n", 30s)) << watch.output().size();
	std::this_thread::sleep_for(300ms);	/* any duplicate would show now */
	expect_numbered(unmarked(watch), "e", n);
	EXPECT_EQ(sink_->output().find("lost the broker"), std::string::npos) << sink_->output();
}

/*
 * A handler that publishes for each message of a backlog: its publications
 * reach another subscriber while the backlog is still being handled, not
 * once it has all been read. When the handler meets the last message, most
 * of what it sent before has arrived there. Then everything, in order.
 */
TEST_F(Bus, PublicationsOfAHandlerGoOutWhileItWorksThroughABacklog)
{
	const int n = 4000;
	std::string seen = root_.host("/var/echoed.log");
	start_sink({"--count", seen, "bus.test.seq"});
	Process watch({"mosquitto_sub", "-q", "1", "-t", "bus.test.echoed"}, seen);
	ASSERT_TRUE(eventually([&] {
		return run_cmd("mosquitto_pub -q 1 -t bus.test.echoed -m mark") == 0 &&
		       watch.wait_for_output("mark\n", 300ms);
	}, 10s)) << watch.output();

	std::string file = root_.host("/var/echo.txt");
	{
		std::ofstream f(file);
		for (int i = 0; i < n; i++)
			f << "e" << i << "\n";
		f << "count\n";
	}
	sink_->signal(SIGSTOP);
	ASSERT_EQ(run_cmd("mosquitto_pub -q 1 -t bus.test.echo -l < " + file), 0);
	sink_->signal(SIGCONT);
	ASSERT_TRUE(sink_->wait_for_output("counted ", 60s)) << sink_->output();
	std::vector<std::string> counted = lines("counted ");
	ASSERT_EQ(counted.size(), 1u);

	ASSERT_TRUE(watch.wait_for_output("e" + std::to_string(n - 1) + "\n", 30s)) << watch.output().size();
	std::istringstream in(watch.output());
	std::vector<std::string> echoed;
	size_t marks = 0;
	for (std::string l; std::getline(in, l);) {
		if (l == "mark")
			marks++;
		else
			echoed.push_back(l);
	}
	/* the marks came first, then the echoes so far */
	EXPECT_GT(std::stoul(counted[0].substr(8)) - marks, size_t(n / 4)) << "of " << n;
	ASSERT_EQ(echoed.size(), size_t(n));
	for (int i = 0; i < n; i++)
		ASSERT_EQ(echoed[i], "e" + std::to_string(i));
}

/*
 * A handler's publications leave together once it returns, and in groups
 * while it goes on: thousands from one handler, past every bound on what
 * waits, all arrive once and in order.
 */
TEST_F(Bus, ThousandsPublishedByOneHandlerArriveOnceInOrder)
{
	const int n = 5000;
	start_sink({});
	Process watch({"mosquitto_sub", "-q", "1", "-t", "bus.test.burst.out", "-t", "bus.test.mark"},
		      root_.host("/var/burst.log"));
	ASSERT_TRUE(eventually([&] {
		return run_cmd("mosquitto_pub -q 1 -t bus.test.mark -m mark") == 0 &&
		       watch.wait_for_output("mark\n", 300ms);
	}, 10s)) << watch.output();
	pub("-t bus.test.burst -m " + std::to_string(n));
	ASSERT_TRUE(sink_->wait_for_output("burst 0\n", 30s)) << sink_->output();
	ASSERT_TRUE(watch.wait_for_output("b" + std::to_string(n - 1) + "\n", 30s)) << watch.output().size();
	std::this_thread::sleep_for(300ms);	/* any duplicate would show now */
	expect_numbered(unmarked(watch), "b", n);
}

TEST_F(Bus, PayloadsOfAnyBytesArriveAsBoundedNulTerminatedCopies)
{
	start_sink({"bus.test.bytes"});
	root_.write_file("/var/bin", std::string("\x00\xff\x01~\x00", 5));
	root_.write_file("/var/text", std::string("abc\0", 4));
	root_.write_file("/var/largest", std::string(64 * 1024, 'L'));
	root_.write_file("/var/oversized", std::string(64 * 1024 + 1, 'O'));
	const std::string t = "-t bus.test.bytes ";
	pub(t + "-n");
	pub(t + "-m abc");
	pub(t + "-f " + root_.host("/var/text"));
	pub(t + "-f " + root_.host("/var/bin"));
	pub(t + "-f " + root_.host("/var/oversized"));
	pub(t + "-f " + root_.host("/var/largest"));
	pub(t + "-m after");
	ASSERT_TRUE(wait_lines("A bus.test.bytes", 6)) << sink_->output();
	std::this_thread::sleep_for(200ms);

	std::vector<std::string> got = lines("A bus.test.bytes");
	ASSERT_EQ(got.size(), 6u) << sink_->output();
	EXPECT_EQ(got[0], "A bus.test.bytes 0 nul ");
	EXPECT_EQ(got[1], "A bus.test.bytes 3 nul abc");
	EXPECT_EQ(got[2], "A bus.test.bytes 4 nul abc\\x00");
	EXPECT_EQ(got[3], "A bus.test.bytes 5 nul \\x00\\xff\\x01~\\x00");
	EXPECT_EQ(got[4], "A bus.test.bytes 65536 nul " + std::string(64, 'L'));
	EXPECT_EQ(got[5], "A bus.test.bytes 5 nul after");
	EXPECT_NE(sink_->output().find("dropped message of 65537 bytes on bus.test.bytes"),
		  std::string::npos);
	EXPECT_TRUE(sink_->running());
}

TEST_F(Bus, AfterBrokerRestartNothingPublishedIsLost)
{
	start_sink({"--tick", "bus.test.seq"});
	broker_.stop();
	/* The sink keeps publishing its ticks while the broker is away. */
	std::this_thread::sleep_for(1500ms);
	broker_.start();

	wait_resubscribed();
	publish_lines("bus.test.seq", "r", 1000);
	ASSERT_TRUE(sink_->wait_for_output("B bus.test.seq 4 nul r999\n", 30s)) << sink_->output();
	std::this_thread::sleep_for(300ms);
	std::vector<std::string> got;
	for (const std::string &l : lines(""))
		if (l.compare(1, 14, " bus.test.seq ") == 0 && l.find(" nul mark") == std::string::npos)
			got.push_back(l);
	expect_sequence(got, "bus.test.seq", "r", 1000);

	/* Its own publications made while the broker was away came through too. */
	std::set<unsigned long> ticks;
	for (const std::string &l : lines("tick "))
		ticks.insert(std::stoul(l.substr(5)));
	ASSERT_GT(ticks.size(), 15u);
	for (unsigned long n = *ticks.begin(); n <= *ticks.rbegin(); n++)
		EXPECT_TRUE(ticks.count(n)) << "tick " << n << " lost";
}

/*
 * A storm that the broker acknowledged while the subscriber takes nothing
 * (stopped, as a daemon stuck in a handler holds back its socket): what the
 * socket buffers cannot take waits in the broker, which restarts in an
 * orderly way. The subscriber's persistent session and the broker's
 * persistence file keep every message; one on its way at the restart may
 * come twice (QoS 1). With `reconnected`, the broker has restarted once
 * before, so the session is the one the subscriber's reconnect asked for.
 */
void Bus::storm_across_restart(bool reconnected)
{
	const int n = 400;
	start_sink({"bus.test.seq"});
	if (reconnected) {
		broker_.stop();
		broker_.start();
		wait_resubscribed();
	}
	std::string file = root_.host("/var/storm.txt");
	{
		std::ofstream f(file);
		for (int i = 0; i < n; i++)
			f << "s" << i << "~" << std::string(16 * 1024, 'x') << "\n";
	}
	sink_->signal(SIGSTOP);
	/* Every one acknowledged by the broker when this returns. */
	ASSERT_EQ(run_cmd("mosquitto_pub -q 1 -t bus.test.seq -l < " + file), 0);
	broker_.stop();
	broker_.start();
	sink_->signal(SIGCONT);

	std::vector<std::string> first;
	ASSERT_TRUE(eventually([&] {
		std::set<std::string> got;
		first.clear();
		for (const std::string &l : lines("A bus.test.seq ")) {
			std::string body = l.substr(l.find(" nul ") + 5);
			body = body.substr(0, body.find('~'));
			if (body[0] == 's' && got.insert(body).second)
				first.push_back(body);
		}
		return first.size() == size_t(n);
	}, 30s)) << first.size() << " of " << n << " arrived";
	for (int i = 0; i < n; i++)
		ASSERT_EQ(first[i], "s" + std::to_string(i)) << "out of order";
}

TEST_F(Bus, StormAcrossAnOrderlyBrokerRestartLosesNothing)
{
	storm_across_restart(false);
}

TEST_F(Bus, StormAcrossASecondOrderlyBrokerRestartLosesNothing)
{
	storm_across_restart(true);
}

TEST_F(Bus, ConnectsWhenTheBrokerComesUpLater)
{
	broker_.stop();
	sink_ = std::make_unique<Process>(std::vector<std::string>{bin_dir() + "/bus_sink", "bus.test.seq"},
					  root_.host("/var/sink.log"));
	std::this_thread::sleep_for(500ms);
	broker_.start();
	ASSERT_TRUE(sink_->wait_for_output("ready\n", 10s)) << sink_->output();
	publish_lines("bus.test.seq", "late", 10);
	ASSERT_TRUE(wait_lines("A bus.test.seq", 10));
}

TEST_F(Bus, TopicTheBrokerCannotTakeIsRefusedAndHoldsUpNothing)
{
	/* Refused before the first connect too: the ticks behind it still flow. */
	start_sink({"--publish", "bus/+/early", "bus.test.seq"});
	EXPECT_NE(sink_->output().find("publish bus/+/early -1\n"), std::string::npos)
		<< sink_->output();

	const struct {
		const char *name;
		std::string topic;
	} cases[] = {
		{"multi-level wildcard", "bus/#"},
		{"single-level wildcard", "bus/+/x"},
		{"not UTF-8", "bus.\xff"},
	};
	for (const auto &c : cases) {
		root_.write_file("/var/relay", c.topic);
		pub("-t bus.test.relay -f " + root_.host("/var/relay"));
		EXPECT_TRUE(sink_->wait_for_output("publish " + c.topic + " -1\n", 10s))
			<< c.name << "\n" << sink_->output();
	}
	pub("-t bus.test.relay -m bus.test.seq");
	EXPECT_TRUE(sink_->wait_for_output("A bus.test.seq 8 nul relayed\\x00\n", 10s)) << sink_->output();
}

TEST_F(Bus, MeshMessagesFromPeersAreHandledAndNotForwardedAgain)
{
	start_sink({"bus.test.fwd"});
	Process watch({"mosquitto_sub", "-v", "-t", "mesh/#"}, root_.host("/var/watch.log"));
	std::this_thread::sleep_for(300ms);

	pub("-t mesh/node-a/bus.test.fwd -m own-echo");	/* our own id: ignored */
	pub("-t mesh/node-b/bus.test.fwd -m from-peer");
	pub("-t bus.test.fwd -m local");
	ASSERT_TRUE(wait_lines("A bus.test.fwd", 2)) << sink_->output();
	ASSERT_TRUE(watch.wait_for_output("mesh/node-a/bus.test.fwd local", 10s)) << watch.output();
	std::this_thread::sleep_for(300ms);

	EXPECT_EQ(lines("A bus.test.fwd"), (std::vector<std::string>{
		"A bus.test.fwd 9 nul from-peer", "A bus.test.fwd 5 nul local"}));
	std::istringstream in(watch.output());
	std::vector<std::string> seen;
	for (std::string l; std::getline(in, l);)
		seen.push_back(l);
	EXPECT_EQ(seen, (std::vector<std::string>{"mesh/node-a/bus.test.fwd own-echo",
						  "mesh/node-b/bus.test.fwd from-peer",
						  "mesh/node-a/bus.test.fwd local"}));
}

} // namespace

namespace {

/* What `client` printed after the last "bus.test.fwd mark" line. */
std::string after_marks(const std::string &out)
{
	const std::string mark = "bus.test.fwd mark\n";
	size_t at = out.rfind(mark);
	return at == std::string::npos ? out : out.substr(at + mark.size());
}

/*
 * The broker's access list spares a receiving connection named after its
 * node the echo of that node's mesh forwards, which the bus would only drop:
 * two deliveries per announcement, and after a burst a backlog that the next
 * message waits behind. Every other client still gets them.
 */
TEST(BusBroker, AReceiverIsSparedItsOwnNodesMeshForwardsAndNothingElse)
{
	DeviceRoot root;
	prod_cfm_set_val("mesh.node.id", "node-a");
	prod_cfm_commit();
	// Its notices (the connections, with their user names) in a file of their own, written at once.
	Broker broker(root, 1883, "log_dest file " + root.host("/var/connections.log") + "\nlog_type notice\n");
	// A receiver of node-a; on a topic of its own, so that it forwards nothing here.
	Process sink({bin_dir() + "/bus_sink", "bus.test.seq"}, root.host("/var/sink.log"));
	ASSERT_TRUE(sink.wait_for_output("ready\n", 10s)) << sink.output();
	auto broker_log = [&] {
		std::ifstream in(root.host("/var/connections.log"));
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	};
	EXPECT_TRUE(eventually([&] { return broker_log().find(" as bus_sink (p5, c0, k10, u'node-a')") != std::string::npos; }))
		<< broker_log();

	const std::vector<std::string> topics = {"-t", "mesh/+/bus.test.fwd", "-t", "bus.test.fwd"};
	std::vector<std::string> named = {"mosquitto_sub", "-u", "node-a", "-i", "named", "-q", "1", "-v"};
	std::vector<std::string> anyone = {"mosquitto_sub", "-i", "anyone", "-q", "1", "-v"};
	named.insert(named.end(), topics.begin(), topics.end());
	anyone.insert(anyone.end(), topics.begin(), topics.end());
	Process named_sub(named, root.host("/var/named.log")), anyone_sub(anyone, root.host("/var/anyone.log"));
	ASSERT_TRUE(eventually([&] {
		return run_cmd("mosquitto_pub -q 1 -t bus.test.fwd -m mark") == 0 &&
		       named_sub.wait_for_output("bus.test.fwd mark\n", 300ms) &&
		       anyone_sub.wait_for_output("bus.test.fwd mark\n", 300ms);
	})) << named_sub.output() << anyone_sub.output();

	for (const char *args : {"-t mesh/node-a/bus.test.fwd -m own", "-t mesh/node-b/bus.test.fwd -m peer",
				 "-t bus.test.fwd -m local"})
		ASSERT_EQ(run_cmd(std::string("mosquitto_pub -q 1 ") + args), 0);
	// In order: had the named client been sent its own, it would come before the local one.
	ASSERT_TRUE(anyone_sub.wait_for_output("bus.test.fwd local\n", 10s)) << anyone_sub.output();
	ASSERT_TRUE(named_sub.wait_for_output("bus.test.fwd local\n", 10s)) << named_sub.output();
	EXPECT_EQ(after_marks(anyone_sub.output()),
		  "mesh/node-a/bus.test.fwd own\nmesh/node-b/bus.test.fwd peer\nbus.test.fwd local\n");
	EXPECT_EQ(after_marks(named_sub.output()), "mesh/node-b/bus.test.fwd peer\nbus.test.fwd local\n");

	// A restarted broker is joined under the same name again.
	auto named_connects = [&] {
		std::string log = broker_log();
		size_t n = 0;
		for (size_t at = 0; (at = log.find(" as bus_sink (p5, c0, k10, u'node-a')", at)) != std::string::npos; at++)
			n++;
		return n;
	};
	size_t before = named_connects();
	broker.stop();
	broker.start();
	EXPECT_TRUE(eventually([&] { return named_connects() > before; }, 20s)) << broker_log();
}

} // namespace
