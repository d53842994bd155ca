// Two nodes of a mesh, each with its broker, portal-module stand-in and
// lychgate; the brokers bridged as the run scripts bridge them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "device.h"

using namespace std::chrono_literals;
using testsupport::DeviceRoot;
using testsupport::Process;
using testsupport::eventually;
using testsupport::run_cmd;

namespace {

struct Node {
	Node(std::string node_id, int broker_port) : id(std::move(node_id)), port(broker_port) {}

	std::string id;
	int port;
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
		ASSERT_EQ(run_cmd(cmd(testsupport::bin_dir() + "/cfm set mesh.node.id " + id)), 0);
		portald = std::make_unique<Process>(std::vector<std::string>{testsupport::bin_dir() + "/portald"},
						    root->host("/var/portald.log"), env());
		mesh_log = std::make_unique<Process>(
			std::vector<std::string>{"mosquitto_sub", "-p", std::to_string(port), "-t", "mesh/#", "-F", "%t"},
			root->host("/var/mesh.log"));
		daemon = std::make_unique<Process>(std::vector<std::string>{testsupport::bin_dir() + "/lychgate"},
						   root->host("/var/lychgate.log"), env());
		ASSERT_TRUE(daemon->wait_for_output("started, running the bus loop", 10s)) << daemon->output();
	}

	std::string sql(const std::string &db, const std::string &statement) const
	{
		std::string out;
		run_cmd("sqlite3 " + root->host(db) + " \"" + statement + "\" 2>&1", &out);
		return out;
	}

	std::string kernel_requests() const
	{
		std::string out;
		run_cmd(cmd(testsupport::bin_dir() + "/portalctl messages"), &out);
		return out;
	}

	void publish(const std::string &topic, const std::string &text) const
	{
		ASSERT_EQ(run_cmd("mosquitto_pub -q 1 -p " + std::to_string(port) + " -t " + topic + " -m '" + text + "'"), 0);
	}
};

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
	EXPECT_NE(b.kernel_requests().find("add_auth_user {\"Ip\":\"10.0.0.2\",\"Temp\":false,\"ExpireTime\":0}"),
		  std::string::npos) << b.kernel_requests();

	// The peer forwards nothing of what it got from us: node2's prefix stays silent.
	a.publish("auth.user.kick.type", "probe");
	std::this_thread::sleep_for(1s);
	EXPECT_EQ(b.mesh_log->output().find("mesh/node2/auth.user.online"), std::string::npos) << b.mesh_log->output();
	EXPECT_EQ(a.mesh_log->output().find("mesh/node2/"), std::string::npos) << a.mesh_log->output();
	EXPECT_NE(b.mesh_log->output().find("mesh/node1/auth.user.online"), std::string::npos);
}

TEST(Mesh, BridgeToAPeerWithThisNodesIdIsRefused)
{
	std::string out;
	EXPECT_EQ(run_cmd(testsupport::source_dir() + "/scripts/broker-bridge-conf 127.0.0.1:1884 node1 node1 2>&1", &out), 1);
	EXPECT_NE(out.find("has this node's id node1: no bridge"), std::string::npos) << out;
	EXPECT_EQ(out.find("connection"), std::string::npos) << out;
}

} // namespace
