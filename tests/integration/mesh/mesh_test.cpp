// Two nodes of a mesh, each with its broker, portal-module stand-in and
// lychgate; the brokers bridged as the run scripts bridge them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "device.h"
#include "mesh_node.h"

using namespace std::chrono_literals;
using testsupport::DeviceRoot;
using testsupport::Process;
using testsupport::eventually;
using testsupport::run_cmd;

namespace {

struct Node {
	/* A node named by the setting "mesh.node.id". */
	Node(std::string node_id, int broker_port) : id(std::move(node_id)), port(broker_port) {}
	/* A node with no id setting, only the base MAC the factory line stored. */
	static std::unique_ptr<Node> with_base_mac(const std::string &digits, const std::string &expected_id,
						   int broker_port)
	{
		auto n = std::make_unique<Node>(expected_id, broker_port);
		n->base_mac = digits;
		return n;
	}

	std::string id;
	int port;
	std::string base_mac;
	std::unique_ptr<DeviceRoot> root = std::make_unique<DeviceRoot>();
	std::unique_ptr<testsupport::Broker> broker;
	std::unique_ptr<Process> portald, daemon, mesh_log;

	std::map<std::string, std::string> env() const
	{
		return {{"FW_ROOT", root->path()}, {"EVBUS_PORT", std::to_string(port)}};
	}

	std::string cmd(const std::string &line) const
	{
		return "FW_ROOT=" + root->path() + " " + line;
	}

	void start(const Node &peer)
	{
		std::string bridge;
		ASSERT_EQ(run_cmd(testsupport::source_dir() + "/scripts/broker-bridge-conf 127.0.0.1:" +
					  std::to_string(peer.port) + " " + id + " " + peer.id, &bridge), 0);
		broker = std::make_unique<testsupport::Broker>(*root, port, bridge);
		for (const char *kv : {"debug.lychgate 3", "sys.language en"})
			ASSERT_EQ(run_cmd(cmd(testsupport::bin_dir() + "/cfm set " + kv)), 0);
		if (base_mac.empty())
			ASSERT_EQ(run_cmd(cmd(testsupport::bin_dir() + "/cfm set mesh.node.id " + id)), 0);
		else
			ASSERT_EQ(run_cmd(cmd(testsupport::bin_dir() + "/cfm --factory set HW_NIC0_ADDR " + base_mac)), 0);
		portald = std::make_unique<Process>(std::vector<std::string>{testsupport::bin_dir() + "/portald"},
						    root->host("/var/portald.log"), env());
		ASSERT_TRUE(portald->wait_for_output("portald: ready", 10s)) << portald->output();
		mesh_log = std::make_unique<Process>(
			std::vector<std::string>{"mosquitto_sub", "-p", std::to_string(port), "-t", "mesh/#", "-F", "%t"},
			root->host("/var/mesh.log"));
		daemon = std::make_unique<Process>(std::vector<std::string>{testsupport::bin_dir() + "/lychgate"},
						   root->host("/var/lychgate.log"), env());
		ASSERT_TRUE(daemon->wait_for_output("started, running the bus loop", 10s)) << daemon->output();
	}

	std::string sql(const std::string &db, const std::string &statement) const
	{
		return output_of("sqlite3 " + root->host(db) + " \"" + statement + "\" 2>&1");
	}

	std::string kernel_requests() const
	{
		return output_of(cmd(testsupport::bin_dir() + "/portalctl messages"));
	}

	void publish(const std::string &topic, const std::string &text) const
	{
		ASSERT_EQ(run_cmd("mosquitto_pub -q 1 -p " + std::to_string(port) + " -t " + topic + " -m '" + text + "'"), 0);
	}

	/* How often this node's broker carried `topic` so far. */
	size_t carried(const std::string &topic) const
	{
		std::istringstream in(mesh_log->output());
		size_t n = 0;
		for (std::string line; std::getline(in, line);)
			n += line == topic;
		return n;
	}
};

void add_account(const Node &n, int id, const std::string &name)
{
	ASSERT_EQ(n.sql("/cfg/db/auth.db", "INSERT INTO \\\"auth-account\\\" (rowid, \\\"on\\\", \\\"name\\\") VALUES (" +
				       std::to_string(id) + ", 1, '" + name + "')"), "");
}

/*
 * Once `from`'s forwards of a probe reach `to`, so has everything `from`
 * forwarded before it: one bridge carries them in order.
 */
void barrier(const Node &from, const Node &to)
{
	static int probes;
	std::string topic = "mesh/" + from.id + "/auth.update.speed";
	size_t before = to.carried(topic);
	from.publish("auth.update.speed", "probe-" + std::to_string(++probes) + "~-1~-1");
	ASSERT_TRUE(eventually([&] { return to.carried(topic) > before; }, 10s)) << to.mesh_log->output();
}

TEST(Mesh, SessionAnnouncedOnOneNodeIsMirroredOnThePeerAndNotSentBack)
{
	Node a("node1", 1883), b("node2", 1884);
	a.start(b);
	b.start(a);
	for (const Node *n : {&a, &b})
		ASSERT_EQ(n->sql("/cfg/db/auth.db", "INSERT INTO \\\"auth-account\\\" (\\\"on\\\", \\\"name\\\") VALUES (1, 'guest')"), "");

	// Once the bridges are up, the peer's handler runs for a message of ours.
	ASSERT_TRUE(eventually([&] {
		a.publish("auth.user.online", "Web~guest~10.0.0.2~02:00:00:00:00:02");
		return eventually([&] { return b.sql("/var/mem.db", "SELECT ip FROM \\\"auth-online\\\"") == "10.0.0.2\n"; },
				  1s);
	}, 20s)) << b.daemon->output();

	EXPECT_EQ(a.sql("/var/mem.db", "SELECT ip FROM \\\"auth-online\\\""), "10.0.0.2\n");
	EXPECT_NE(b.kernel_requests().find("add_auth_user {\"Ip\":\"10.0.0.2\",\"Temp\":false,\"ExpireTime\":0,\"Mac\":\"02:00:00:00:00:02\"}"),
		  std::string::npos) << b.kernel_requests();

	// The peer forwards nothing of what it got from us: node2's prefix stays silent.
	a.publish("auth.user.kick.type", "probe");
	std::this_thread::sleep_for(1s);
	EXPECT_EQ(b.mesh_log->output().find("mesh/node2/auth.user.online"), std::string::npos) << b.mesh_log->output();
	EXPECT_EQ(a.mesh_log->output().find("mesh/node2/"), std::string::npos) << a.mesh_log->output();
	EXPECT_NE(b.mesh_log->output().find("mesh/node1/auth.user.online"), std::string::npos);
}

/*
 * Deleting two accounts with sessions changes the online table twice: each
 * change is followed by its own sync, and both re-applies must reach the
 * peer, or it keeps the second account's client authorised. The nodes have
 * no id setting: each forwards under its base MAC.
 */
TEST(Mesh, EveryOnlineTableSyncOfOneHandlerReachesThePeer)
{
	auto a = Node::with_base_mac("02000000000A", "02000000000a", 1883);
	auto b = Node::with_base_mac("02000000000B", "02000000000b", 1884);
	a->start(*b);
	b->start(*a);
	add_account(*a, 4, "acct4");
	add_account(*a, 7, "acct7");

	const std::string online = "mesh/" + a->id + "/auth.user.online";
	ASSERT_TRUE(eventually([&] {
		a->publish("auth.user.online", "Web~acct4~10.0.0.4~02:00:00:00:00:04");
		return eventually([&] { return b->carried(online) > 0; }, 1s);
	}, 20s)) << b->mesh_log->output();
	a->publish("auth.user.online", "Web~acct7~10.0.0.7~02:00:00:00:00:07");
	barrier(*a, *b);
	ASSERT_EQ(a->sql("/var/mem.db", "SELECT COUNT(*) FROM \\\"auth-online\\\""), "2\n");

	const std::string reapply = "mesh/" + a->id + "/auth.update.online.users";
	size_t before = b->carried(reapply);
	a->publish("auth.delete.account", "4~7");
	barrier(*a, *b);
	EXPECT_EQ(a->sql("/var/mem.db", "SELECT COUNT(*) FROM \\\"auth-online\\\""), "0\n");
	EXPECT_EQ(b->carried(reapply) - before, 2u) << b->mesh_log->output();
	EXPECT_EQ(b->carried("mesh/" + a->id + "/auth.delete.account"), 1u);
}

TEST(Mesh, BridgeToAPeerWithThisNodesIdIsRefused)
{
	std::string out;
	EXPECT_EQ(run_cmd(testsupport::source_dir() + "/scripts/broker-bridge-conf 127.0.0.1:1884 node1 node1 2>&1", &out), 1);
	EXPECT_NE(out.find("has this node's id node1: no bridge"), std::string::npos) << out;
	EXPECT_EQ(out.find("connection"), std::string::npos) << out;
}

} // namespace

namespace {

TEST(Mesh, LoginIsDecidedAlikeOnThePeerWhichNotifiesItsOwnWebServer)
{
	MeshNode a("node1", "10.77.0.1"), b("node2", "10.77.0.2");
	a.add_peer(b);
	b.add_peer(a);
	b.make_netns("mesh-a", "mesh-b", a.addr);
	a.start();
	b.start();
	for (const MeshNode *n : {&a, &b})
		ASSERT_EQ(n->sql("/cfg/db/auth.db", "INSERT INTO \\\"auth-account\\\" (\\\"on\\\", \\\"name\\\", \\\"password\\\") VALUES (1, 'guest', 'pw')"), "");
	// Once the bridges are up the peer decides our logins too.
	ASSERT_TRUE(eventually([&] {
		a.publish("auth.request.auth", "Web~guest~wrong~02:00:00:00:00:02~10.0.0.2~probe~1");
		return eventually([&] { return !b.results().empty(); }, 1s);
	}, 30s)) << b.daemon->output();
	// A delete of no account reloads the account cache, on both nodes.
	a.publish("auth.delete.account", "999");

	size_t before_a = a.results().size(), before_b = b.results().size();
	a.publish("auth.request.auth", "Web~guest~pw~02:00:00:00:00:02~10.0.0.2~page~1");
	a.publish("auth.request.auth", "Web~guest~wrong~02:00:00:00:00:03~10.0.0.3~page~1");
	ASSERT_TRUE(eventually([&] { return a.results().size() >= before_a + 2 && b.results().size() >= before_b + 2; }));
	auto ra = a.results(), rb = b.results();
	EXPECT_EQ(std::vector<std::string>(ra.begin() + before_a, ra.end()), (std::vector<std::string>{"0~page~1", "3~page~1"}));
	EXPECT_EQ(std::vector<std::string>(rb.begin() + before_b, rb.end()), (std::vector<std::string>{"0~page~1", "3~page~1"}));

	for (const MeshNode *n : {&a, &b}) {
		EXPECT_EQ(n->sql("/var/mem.db", "SELECT type, username, ip FROM \\\"auth-online\\\""), "Web|guest|10.0.0.2\n") << n->id;
		EXPECT_NE(n->kernel_state().find("\"10.0.0.2\""), std::string::npos) << n->id << n->kernel_state();
		// The login's own authorisation; the peer then re-applies the copied table (expiry 0).
		EXPECT_NE(n->kernel_requests().find("add_auth_user {\"Ip\":\"10.0.0.2\",\"Temp\":false,\"ExpireTime\":86400,\"Mac\":\"02:00:00:00:00:02\"}"),
			  std::string::npos) << n->id << n->kernel_requests();
		EXPECT_EQ(n->kernel_state().find("\"10.0.0.3\""), std::string::npos) << n->id << n->kernel_state();
	}
}

} // namespace
