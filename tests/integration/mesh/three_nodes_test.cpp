// Three nodes of a mesh, each broker bridged to both others: a full mesh,
// which holds no loop because each node sends only its own prefix, straight
// to each peer, and handles but never forwards again what came from a peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mesh_node.h"

using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::run_cmd;

namespace {

bool has(const std::vector<std::string> &lines, const std::string &line)
{
	return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/* The lines of `lines` after the first `skip` that came from `origin`. */
std::vector<std::string> from(const std::vector<std::string> &lines, size_t skip, const std::string &origin)
{
	std::vector<std::string> out;
	for (size_t i = skip; i < lines.size(); i++)
		if (lines[i].rfind("mesh/" + origin + "/", 0) == 0)
			out.push_back(lines[i]);
	return out;
}

/*
 * Each node forwards a probe of its own until both others carried it within
 * `each`; once they did, everything it forwarded before has arrived too
 * (one bridge carries them in order).
 */
bool all_bridged(const std::vector<MeshNode *> &nodes, std::chrono::milliseconds each, std::chrono::seconds limit)
{
	static int probes;
	for (MeshNode *origin : nodes) {
		bool reached = eventually([&] {
			std::string probe = "probe-" + std::to_string(++probes) + "~-1~-1";
			origin->publish("auth.update.speed", probe);
			return eventually([&] {
				for (MeshNode *n : nodes)
					if (!has(n->carried(), "mesh/" + origin->id + "/auth.update.speed " + probe))
						return false;
				return true;
			}, each);
		}, limit);
		if (!reached)
			return false;
	}
	return true;
}

size_t count(const std::vector<std::string> &lines, const std::string &prefix)
{
	return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
						 [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(MeshOfThree, LoginAndKickOnAnyNodeReachAllThreeAndEachMessageArrivesOnceOnEachBroker)
{
	MeshNode n1("node1", "10.78.0.11"), n2("node2", "10.78.0.12"), n3("node3", "10.78.0.13");
	std::vector<MeshNode *> nodes{&n1, &n2, &n3};
	for (MeshNode *n : nodes) {
		for (MeshNode *peer : nodes)
			if (peer != n)
				n->add_peer(*peer);
		n->join_bridge("mesh3", "mesh3-" + n->id);
	}
	for (MeshNode *n : nodes)
		n->start_broker(true);
	for (MeshNode *n : nodes)
		n->start_daemons();
	ASSERT_TRUE(all_bridged(nodes, 1s, 30s));
	std::vector<size_t> start;
	for (MeshNode *n : nodes)
		start.push_back(n->carried().size());

	const std::string login = "onekey~-~-~02:00:00:00:00:02~10.0.0.2~tag~1";
	n1.publish("auth.request.auth", login);
	for (MeshNode *n : nodes) {
		EXPECT_TRUE(eventually([&] {
			return n->sql("/var/mem.db", "SELECT ip FROM \\\"auth-online\\\"") == "10.0.0.2\n" &&
			       n->kernel_state().find("\"10.0.0.2\"") != std::string::npos;
		})) << n->id << n->kernel_state() << n->daemon->output();
	}

	std::string out;
	EXPECT_EQ(run_cmd(n2.cmd(testsupport::bin_dir() + "/lgctl kick ip 10.0.0.2"), &out), 0) << out;
	for (MeshNode *n : nodes) {
		EXPECT_TRUE(eventually([&] {
			return n->sql("/var/mem.db", "SELECT COUNT(*) FROM \\\"auth-online\\\"") == "0\n" &&
			       n->kernel_state().find("\"10.0.0.2\"") == std::string::npos;
		})) << n->id << n->kernel_state() << n->daemon->output();
	}
	EXPECT_TRUE(all_bridged(nodes, 10s, 10s));

	// The login went out once, from its node, and the kick once, from the node that kicked.
	for (size_t n = 0; n < nodes.size(); n++) {
		auto lines = nodes[n]->carried();
		lines.erase(lines.begin(), lines.begin() + static_cast<long>(start[n]));
		EXPECT_EQ(count(lines, "mesh/node1/auth.request.auth " + login), 1u) << nodes[n]->id;
		EXPECT_EQ(count(lines, "mesh/node2/auth.user.offline "), 1u) << nodes[n]->id;
		for (const char *resent : {"mesh/node2/auth.request.auth", "mesh/node3/auth.request.auth",
					   "mesh/node1/auth.user.offline", "mesh/node3/auth.user.offline"})
			EXPECT_EQ(count(lines, resent), 0u) << nodes[n]->id << " " << resent;
	}
	// Every broker carried each node's messages exactly as that node's own broker did: none lost, none twice.
	for (size_t o = 0; o < nodes.size(); o++) {
		auto sent = from(nodes[o]->carried(), start[o], nodes[o]->id);
		EXPECT_GT(sent.size(), 0u);
		for (size_t n = 0; n < nodes.size(); n++)
			EXPECT_EQ(from(nodes[n]->carried(), start[n], nodes[o]->id), sent)
				<< nodes[o]->id << "'s messages on " << nodes[n]->id;
	}
}

} // namespace
