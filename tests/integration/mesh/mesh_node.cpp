/*
 * Runs the broker, web server, portal module and daemon of one mesh node and reads back what they
 * did. A network setup, make_netns() or join_bridge(), fills `netns`, and in_ns() and argv()
 * consult it for each command, so it has to come before start(). Broker configuration, logs and
 * databases lie under the node's own `root`, which keeps nodes apart on one machine. The gtest
 * assertions return from the method they stand in, which is why the methods that set things up
 * return void.
 */
#include "mesh_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::Process;
using testsupport::run_cmd;

// The exit status is dropped, so a failing command shows only in the text it returns.
std::string output_of(const std::string &cmdline)
{
	std::string out;
	run_cmd(cmdline, &out);
	return out;
}

void MeshNode::veth_pair(const std::string &veth_here, const std::string &veth_there)
{
	// unshare, sh and sleep each exec the next, so one pid stays in the namespace throughout. The
	// sleep ends after 600 seconds, and the /proc path below goes with it.
	holder = std::make_unique<Process>(
		std::vector<std::string>{"unshare", "--net", "sh", "-c", "ip link set lo up && exec sleep 600"},
		root->host("/var/netns.log"));
	// From here on in_ns() and argv() enter the new namespace.
	netns = "/proc/" + std::to_string(holder->pid()) + "/ns/net";
	ASSERT_TRUE(eventually([&] { return run_cmd(in_ns("ip link show lo") + " | grep -q UP") == 0; }));
	ASSERT_EQ(run_cmd("ip link add " + veth_here + " type veth peer name " + veth_there + " netns " +
			  std::to_string(holder->pid())), 0);
	ASSERT_EQ(run_cmd(in_ns("ip addr add " + addr + "/24 dev " + veth_there) + " && " +
			  in_ns("ip link set " + veth_there + " up")), 0);
}

void MeshNode::make_netns(const std::string &veth_here, const std::string &veth_there, const std::string &here_addr)
{
	veth_pair(veth_here, veth_there);
	ASSERT_EQ(run_cmd("ip addr add " + here_addr + "/24 dev " + veth_here + " && ip link set " + veth_here + " up"), 0);
}

void MeshNode::join_bridge(const std::string &bridge, const std::string &veth_here)
{
	// Several nodes share the bridge: the first call makes it, later ones find it. Without STP and
	// forward delay a new port passes frames at once.
	ASSERT_EQ(run_cmd("ip link show " + bridge + " >/dev/null 2>&1 || (ip link add " + bridge +
			  " type bridge stp_state 0 forward_delay 0 && ip link set " + bridge + " up)"), 0);
	// Interface names are per namespace, so every node can call its inner end "mesh", while
	// `veth_here` must differ for each.
	veth_pair(veth_here, "mesh");
	ASSERT_EQ(run_cmd("ip link set " + veth_here + " master " + bridge + " up"), 0);
}

std::string MeshNode::in_ns(const std::string &line) const
{
	// The prefix covers one simple command: whatever follows "&&" or a pipe in `line` runs
	// outside, so callers wrap each command by itself.
	return netns.empty() ? line : "nsenter --net=" + netns + " " + line;
}

std::vector<std::string> MeshNode::argv(std::vector<std::string> args) const
{
	if (!netns.empty())
		args.insert(args.begin(), {"nsenter", "--net=" + netns});
	return args;
}

std::string MeshNode::cmd(const std::string &line) const
{
	// The variable stands before nsenter, which hands its environment on to the program.
	return "FW_ROOT=" + root->path() + " " + in_ns(line);
}

void MeshNode::start(bool log_mesh)
{
	start_broker(log_mesh);
	start_daemons();
}

void MeshNode::start_broker(bool log_mesh)
{
	std::string conf, bridges;
	ASSERT_EQ(run_cmd(testsupport::source_dir() + "/scripts/broker-conf 1883 " + root->path(), &conf), 0);
	for (const auto &peer : peers) {
		std::string bridge;
		ASSERT_EQ(run_cmd(testsupport::source_dir() + "/scripts/broker-bridge-conf " + peer.second + ":1883 " + id +
					  " " + peer.first, &bridge), 0);
		bridges += bridge;
	}
	root->write_file("/etc/mosquitto.conf", conf + "listener 1883 " + addr + "\n" + bridges);
	broker = std::make_unique<Process>(argv({"mosquitto", "-c", root->host("/etc/mosquitto.conf")}),
					   root->host("/var/mosquitto.log"));
	// A successful publish proves the broker answers on its loopback, not that any bridge is up;
	// tests probe the bridges themselves.
	ASSERT_TRUE(eventually([&] { return run_cmd(in_ns("mosquitto_pub -p 1883 -t probe -m x") + " 2>/dev/null") == 0; }));
	if (log_mesh)
		mesh_log = std::make_unique<Process>(argv({"mosquitto_sub", "-p", "1883", "-q", "1", "-t", "mesh/#", "-v"}),
						     root->host("/var/mesh.log"));
}

void MeshNode::start_daemons()
{
	// "is.portal.init": portal 1 is the default one, 24 hours of access; the
	// portal on, so the daemon's start loads and configures the module.
	for (const char *kv : {"debug.lychgate 3", "sys.language en", "is.portal.init 1", "portal.auth.init 1",
			       "portal.en 1"})
		ASSERT_EQ(run_cmd(cmd(testsupport::bin_dir() + "/cfm set " + kv)), 0);
	ASSERT_EQ(run_cmd(cmd(testsupport::bin_dir() + "/cfm set mesh.node.id " + id)), 0);
	std::map<std::string, std::string> env{{"FW_ROOT", root->path()}};
	// These run without a shell, so FW_ROOT comes through `env`. The module must be ready before
	// lychgate starts, since lychgate configures it on starting.
	web = std::make_unique<Process>(argv({testsupport::bin_dir() + "/websrv"}), root->host("/var/websrv.log"), env);
	portald = std::make_unique<Process>(argv({testsupport::bin_dir() + "/portald"}), root->host("/var/portald.log"),
					    env);
	ASSERT_TRUE(portald->wait_for_output("portald: ready", 10s)) << portald->output();
	daemon = std::make_unique<Process>(argv({testsupport::bin_dir() + "/lychgate"}), root->host("/var/lychgate.log"),
					   env);
	ASSERT_TRUE(daemon->wait_for_output("started, running the bus loop", 10s)) << daemon->output();
}

std::string MeshNode::sql(const std::string &db, const std::string &statement) const
{
	// The statement sits in double quotes for the shell, so its own must arrive escaped. SQL
	// errors join the result and spoil a comparison.
	return output_of("sqlite3 " + root->host(db) + " \"" + statement + "\" 2>&1");
}

std::string MeshNode::kernel_state() const
{
	return output_of(cmd(testsupport::bin_dir() + "/portalctl state"));
}

std::string MeshNode::kernel_requests() const
{
	return output_of(cmd(testsupport::bin_dir() + "/portalctl messages"));
}

std::vector<std::string> MeshNode::results() const
{
	std::vector<std::string> out;
	// No file yet means no results, so callers can poll before the first message.
	std::string lines = root->exists("/var/websrv/localmsg.jsonl") ? root->read_file("/var/websrv/localmsg.jsonl") : "";
	size_t at = 0;
	// From "data":"0~page~1" the text between the quotes after the colon is taken, 0~page~1. The
	// next quote ends it, so the data must hold none.
	while ((at = lines.find("portal.auth.result", at)) != std::string::npos) {
		size_t d = lines.find("\"data\":", at);
		size_t q = lines.find('"', lines.find(':', d) + 1);
		size_t end = lines.find('"', q + 1);
		out.push_back(lines.substr(q + 1, end - q - 1));
		at = end;
	}
	return out;
}

void MeshNode::publish(const std::string &topic, const std::string &text) const
{
	// `text` is single-quoted for the shell and must hold no single quote. With QoS 1 the command
	// waits for the broker's acknowledgement.
	ASSERT_EQ(run_cmd(in_ns("mosquitto_pub -q 1 -p 1883 -t " + topic + " -m '" + text + "'")), 0);
}

std::vector<std::string> MeshNode::carried() const
{
	std::vector<std::string> lines;
	// Without `log_mesh` there is no log and the list is empty.
	std::istringstream in(mesh_log ? mesh_log->output() : "");
	for (std::string line; std::getline(in, line);) {
		/* text payloads as the daemon forwards them, with their NUL */
		line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
		lines.push_back(line);
	}
	return lines;
}
