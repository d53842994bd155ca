/*
 * A mesh node in a network namespace of its own (or in the test's), so that
 * each node has its own loopback: its own broker, portal module and web
 * server on their fixed ports. Its broker listens on the loopback and on the
 * node's mesh address too, and is bridged to each peer for this node's mesh
 * prefix, as the run scripts bridge them. The namespace lives as long as
 * its holder process.
 */
#ifndef MESH_NODE_H
#define MESH_NODE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device.h"

/* What a command line prints on its standard output. */
std::string output_of(const std::string &cmdline);

struct MeshNode {
	MeshNode(std::string node_id, std::string node_addr) : id(std::move(node_id)), addr(std::move(node_addr)) {}

	std::string id, addr;
	/* The peers' ids and mesh addresses, one broker bridge each. */
	std::vector<std::pair<std::string, std::string>> peers;
	std::unique_ptr<testsupport::DeviceRoot> root = std::make_unique<testsupport::DeviceRoot>();
	std::unique_ptr<testsupport::Process> holder, broker, portald, web, daemon, mesh_log;
	std::string netns;	/* "" for the test's own */

	void add_peer(const MeshNode &peer) { peers.emplace_back(peer.id, peer.addr); }

	/* A namespace of its own, its end of a veth pair with `addr`; the other end in the test's with `here_addr`. */
	void make_netns(const std::string &veth_here, const std::string &veth_there, const std::string &here_addr);
	/* A namespace of its own joined to `bridge` of the test's (made if need be) by a veth pair. */
	void join_bridge(const std::string &bridge, const std::string &veth_here);

	std::string in_ns(const std::string &line) const;
	std::vector<std::string> argv(std::vector<std::string> args) const;
	std::string cmd(const std::string &line) const;

	/*
	 * Broker with its bridges, web server, portal module and lychgate with
	 * the default portal (1, 24 hours of access) on; `log_mesh` also records
	 * every mesh message its broker carries ("TOPIC PAYLOAD" a line).
	 */
	void start(bool log_mesh = false);
	/* The two halves of start(): all brokers of a mesh first, and their bridges meet sooner. */
	void start_broker(bool log_mesh);
	void start_daemons();

	std::string sql(const std::string &db, const std::string &statement) const;
	std::string kernel_state() const;
	std::string kernel_requests() const;
	/* The data of each "portal.auth.result" this node's web server received. */
	std::vector<std::string> results() const;
	void publish(const std::string &topic, const std::string &text) const;
	/* The mesh messages its broker carried so far, one "TOPIC PAYLOAD" a line. */
	std::vector<std::string> carried() const;

private:
	void veth_pair(const std::string &veth_here, const std::string &veth_there);
};

#endif
