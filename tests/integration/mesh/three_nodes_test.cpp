// Three nodes of a mesh, each a device in a network namespace of its own on
// one link, with its broker bridged to both others for its mesh prefix only,
// its portal module, web server and lychgate.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "guest.h"

using namespace std::chrono_literals;
using testsupport::DeviceRoot;
using testsupport::Process;
using testsupport::eventually;
using testsupport::run_cmd;

namespace {

constexpr const char *kLinkCidr = "10.78.0.254/24";

struct MeshNode {
	MeshNode(std::string node_id, std::string node_addr) : id(std::move(node_id)), addr(std::move(node_addr)) {}

	std::string id, addr;
	std::unique_ptr<DeviceRoot> root = std::make_unique<DeviceRoot>();
	std::unique_ptr<testsupport::Guest> ns;
	std::unique_ptr<Process> broker, mesh_log, portald, web, daemon;

	// Every program runs with this node's root, whichever root the test process has.
	std::vector<std::string> argv(const std::vector<std::string> &args) const
	{
		std::vector<std::string> full{"env", "FW_ROOT=" + root->path(), "PATH=" + std::string(getenv("PATH"))};
		full.insert(full.end(), args.begin(), args.end());
		return full;
	}

	std::string run(const std::string &line) const
	{
		std::string out;
		ns->run("FW_ROOT=" + root->path() + " " + line, &out);
		return out;
	}

	void start(const std::vector<const MeshNode *> &peers)
	{
		ns = std::make_unique<testsupport::Guest>("mesh-" + id, addr + "/24", "", "meshbr");
		std::string conf;
		ASSERT_EQ(run_cmd(testsupport::source_dir() + "/scripts/broker-conf 1883 " + root->path(), &conf), 0);
		conf += "listener 1883 " + addr + "\n";
		for (const MeshNode *p : peers) {
			std::string bridge;
			ASSERT_EQ(run_cmd(testsupport::source_dir() + "/scripts/broker-bridge-conf " + p->addr + ":1883 " + id +
						  " " + p->id, &bridge), 0);
			conf += bridge;
		}
		root->write_file("/etc/mosquitto.conf", conf);
		broker = ns->start(argv({"mosquitto", "-c", root->host("/etc/mosquitto.conf")}), root->host("/var/mosquitto.log"));
		ASSERT_TRUE(eventually([&] { return ns->run("mosquitto_pub -p 1883 -t probe -m x 2>/dev/null") == 0; }));
		// Each mesh message this broker carries, a line each.
		mesh_log = ns->start({"mosquitto_sub", "-p", "1883", "-t", "mesh/#", "-F", "%t %p"}, root->host("/var/mesh.log"));
		// Portal 1 is the default one-click portal; the portal on, so the start configures the module.
		for (const char *kv : {"debug.lychgate 3", "sys.language en", "is.portal.init 1", "portal.auth.init 1",
				       "portal.en 1"})
			ASSERT_EQ(run_cmd("FW_ROOT=" + root->path() + " " + testsupport::bin_dir() + "/cfm set " + kv), 0);
		ASSERT_EQ(run_cmd("FW_ROOT=" + root->path() + " " + testsupport::bin_dir() + "/cfm set mesh.node.id " + id), 0);
		web = ns->start(argv({testsupport::bin_dir() + "/websrv"}), root->host("/var/websrv.log"));
		portald = ns->start(argv({testsupport::bin_dir() + "/portald"}), root->host("/var/portald.log"));
		ASSERT_TRUE(portald->wait_for_output("portald: ready", 10s)) << portald->output();
		daemon = ns->start(argv({testsupport::bin_dir() + "/lychgate"}), root->host("/var/lychgate.log"));
		ASSERT_TRUE(daemon->wait_for_output("started, running the bus loop", 10s)) << daemon->output();
	}

	std::string online() const
	{
		std::string out;
		run_cmd("sqlite3 " + root->host("/var/mem.db") + " 'SELECT username, ip FROM \"auth-online\"' 2>&1", &out);
		return out;
	}

	bool authorised(const std::string &ip) const
	{
		return run(testsupport::bin_dir() + "/portalctl state").find("\"" + ip + "\"") != std::string::npos;
	}

	void publish(const std::string &topic, const std::string &text) const
	{
		ASSERT_EQ(ns->run("mosquitto_pub -q 1 -p 1883 -t " + topic + " -m " + testsupport::shell_quote(text)), 0);
	}

	// How many times this broker carried each mesh message ("topic payload").
	std::map<std::string, int> carried() const
	{
		std::map<std::string, int> n;
		std::istringstream in(mesh_log->output());
		for (std::string line; std::getline(in, line);)
			n[line]++;
		return n;
	}

	size_t carried_lines() const
	{
		size_t n = 0;
		for (const auto &kv : carried())
			n += kv.second;
		return n;
	}
};

class ThreeNodes : public ::testing::Test {
protected:
	MeshNode a{"node1", "10.78.0.1"}, b{"node2", "10.78.0.2"}, c{"node3", "10.78.0.3"};
	std::vector<MeshNode *> nodes{&a, &b, &c};

	void SetUp() override
	{
		testsupport::ensure_bridge(kLinkCidr, "meshbr");
		for (MeshNode *n : nodes) {
			std::vector<const MeshNode *> peers;
			for (const MeshNode *p : nodes)
				if (p != n)
					peers.push_back(p);
			ASSERT_NO_FATAL_FAILURE(n->start(peers));
		}
		// Until its bridges are up, a broker keeps its mesh messages to itself.
		int probes = 0;
		for (const MeshNode *from : nodes) {
			const std::string topic = "mesh/" + from->id + "/bridge.probe";
			ASSERT_TRUE(eventually([&] {
				std::string line = topic + " " + std::to_string(++probes);
				from->publish(topic, std::to_string(probes));
				return eventually([&] {
					for (const MeshNode *n : nodes)
						if (n->carried().count(line) == 0)
							return false;
					return true;
				}, 500ms);
			}, 30s)) << from->id << "'s bridges do not come up";
		}
	}

	// Each mesh message reached every broker once: the origin's own publication
	// on its broker, a bridge's copy on each peer's, and no copy sent on again.
	void expect_no_loops() const
	{
		for (const MeshNode *n : nodes)
			for (const auto &kv : n->carried())
				EXPECT_EQ(kv.second, 1) << n->id << " carried \"" << kv.first << "\" " << kv.second << " times";
	}
};

TEST_F(ThreeNodes, LoginOnOneIsOnlineAndAuthorisedOnAllAndAKickOnAnotherEndsItOnAll)
{
	// A one-click login on node1 is decided on all three.
	a.publish("auth.request.auth", "onekey~XXX~XXX~02:00:00:00:00:02~10.0.0.2~page~1");
	for (const MeshNode *n : nodes) {
		EXPECT_TRUE(eventually([&] { return n->online() == "|10.0.0.2\n"; })) << n->id << n->online();
		EXPECT_TRUE(eventually([&] { return n->authorised("10.0.0.2"); })) << n->id;
	}

	// lgctl's kick on node2, the way an administrator ends the session.
	std::string out;
	ASSERT_EQ(b.ns->run("FW_ROOT=" + b.root->path() + " " + testsupport::bin_dir() + "/lgctl kick ip 10.0.0.2", &out), 0)
		<< out;
	for (const MeshNode *n : nodes) {
		EXPECT_TRUE(eventually([&] { return n->online().empty() && !n->authorised("10.0.0.2"); })) << n->id
			<< n->online();
	}

	// Quiet now: nothing circles, and each broker carried each message once.
	size_t lines[3];
	for (size_t i = 0; i < nodes.size(); i++)
		lines[i] = nodes[i]->carried_lines();
	std::this_thread::sleep_for(1s);
	for (size_t i = 0; i < nodes.size(); i++) {
		EXPECT_EQ(nodes[i]->carried_lines(), lines[i]) << nodes[i]->id << "\n" << nodes[i]->mesh_log->output();
		EXPECT_NE(nodes[i]->mesh_log->output().find("mesh/node2/auth.user.offline "), std::string::npos)
			<< nodes[i]->id << "\n" << nodes[i]->mesh_log->output();
	}
	expect_no_loops();
	for (const MeshNode *n : nodes)
		for (const MeshNode *origin : {&b, &c})
			EXPECT_EQ(n->mesh_log->output().find("mesh/" + origin->id + "/auth.request.auth"), std::string::npos)
				<< n->id << ": " << origin->id << " sent on what it got from node1";
}

} // namespace
