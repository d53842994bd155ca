/*
 * Mesh forwarding: a message forwarded to the other nodes travels on the
 * MQTT topic "mesh/<node id>/<bus topic>"; the brokers of the nodes are
 * bridged for the mesh prefix only.
 */
#ifndef EVBUS_MESH_H
#define EVBUS_MESH_H

#include <string>
#include <string_view>

namespace evbus::mesh {

/*
 * This node's id: the setting "mesh.node.id"; else the base MAC of the
 * factory store ("HW_NIC0_ADDR") as 12 lower-case digits, unique to the
 * device; else, with an error line, the host name. It follows changes of
 * either store.
 */
std::string node_id();
/* The id that node_id() derives from these three values. */
std::string node_id_of(const std::string &setting, const std::string &base_mac, const std::string &host);
/* MQTT topic on which this node forwards `topic`. */
std::string topic_of(const std::string &node, const std::string &topic);
/* MQTT filter that receives `topic` from every node. */
std::string filter_of(const std::string &topic);
/* Splits a mesh MQTT topic into node id and bus topic; false when it is none. */
bool split_topic(std::string_view mqtt_topic, std::string_view &node, std::string_view &topic);

/* True while the calling thread runs the handlers of a peer's message. */
bool handling_peer_message();
/*
 * False when this is a second forward of the message being dispatched (its
 * topic and payload). Any other message a handler forwards is always sent.
 */
bool first_forward(std::string_view topic, const void *data, size_t len);

/*
 * Scope of one message's dispatch on the calling thread: marks it as coming
 * from a peer or not, and notes whether its handlers have forwarded it.
 */
class DispatchScope {
public:
	/* The topic and payload stay in place, unchanged, for the scope's life. */
	DispatchScope(bool from_peer, std::string_view topic, const void *data, size_t len);
	~DispatchScope();
	DispatchScope(const DispatchScope &) = delete;
	DispatchScope &operator=(const DispatchScope &) = delete;

	bool from_peer() const { return from_peer_; }
	/* False for a second forward of this scope's own message; true for any other. */
	bool may_forward(std::string_view topic, const void *data, size_t len);

private:
	bool from_peer_;
	std::string_view topic_;
	const void *data_;
	size_t len_;
	bool forwarded_ = false;
	DispatchScope *saved_;
};

} // namespace evbus::mesh

#endif
