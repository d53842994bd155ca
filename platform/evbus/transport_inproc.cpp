/*
 * In-process transport for unit tests: every publication comes straight
 * back to this process's loop; mesh forwards are dropped, or come back as
 * from a peer when a test asks for it.
 */
#include <mutex>

#include "platform/evbus/evbus_inproc.h"
#include "platform/evbus/mesh.h"
#include "platform/evbus/transport.h"

namespace evbus {

namespace {

std::mutex peer_lock;
std::string loopback_peer;

class InprocTransport : public Transport {
public:
	bool publish(const std::string &topic, const void *data, size_t len) override
	{
		std::string_view node, inner;
		if (!mesh::split_topic(topic, node, inner)) {
			deliver_message(topic.c_str(), data, len);
			return true;
		}
		std::string peer;
		{
			std::lock_guard<std::mutex> g(peer_lock);
			peer = loopback_peer;
		}
		if (!peer.empty())
			deliver_message(mesh::topic_of(peer, std::string(inner)).c_str(), data, len);
		return true;
	}

	/* Every topic reaches the loop; the handler table picks the wanted ones. */
	bool subscribe(const std::string &) override { return true; }
};

} // namespace

std::unique_ptr<Transport> make_inproc_transport()
{
	return std::make_unique<InprocTransport>();
}

} // namespace evbus

void evbus_inproc_inject(const char *node, const char *topic, const void *data, unsigned int len)
{
	if (node && topic)
		evbus::deliver_message(evbus::mesh::topic_of(node, topic).c_str(), data, len);
}

void evbus_inproc_mesh_loopback(const char *peer)
{
	std::lock_guard<std::mutex> g(evbus::peer_lock);
	evbus::loopback_peer = peer ? peer : "";
}
