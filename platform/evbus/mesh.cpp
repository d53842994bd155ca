/* Mesh forwarding: topics under the mesh prefix and the no-second-forward rule. */
#include "platform/evbus/mesh.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "apmib.h"
#include "cfm.h"
#include "evbus.h"
#include "platform/cfm/cfm_store.h"
#include "platform/evbus/evbus_inproc.h"
#include "platform/evbus/transport.h"
#include "prod_common_debug.h"

namespace evbus::mesh {

namespace {

const char PREFIX[] = "mesh/";

/* The message whose handlers the calling thread runs; null outside a dispatch. */
thread_local DispatchScope *dispatching = nullptr;

/* A node id is one topic level: no separators or wildcards in it. */
std::string clean_node_id(std::string id)
{
	for (char &c : id)
		if (c == '/' || c == '+' || c == '#')
			c = '_';
	return id.empty() ? "node" : id;
}

/* The 12 digits of a base MAC, lower case; empty unless it is one a device can have. */
std::string base_mac_digits(const std::string &value)
{
	std::string digits;
	for (char c : value) {
		if (isxdigit(static_cast<unsigned char>(c)))
			digits.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
		else if (c != ':' && c != '-')
			return "";
	}
	if (digits.size() != 12 || digits == "000000000000" || digits == "ffffffffffff")
		return "";
	return digits;
}

/* Logs, once per id, an id that other nodes may share. */
std::string read_node_id(const std::string &before)
{
	char setting[128] = "", mac[64] = "", host[HOST_NAME_MAX + 1] = "";
	GetValueN("mesh.node.id", setting, sizeof(setting));
	ApmibGetValueN("HW_NIC0_ADDR", mac, sizeof(mac));
	gethostname(host, sizeof(host) - 1);
	std::string id = node_id_of(setting, mac, host);
	if (!setting[0] && base_mac_digits(mac).empty() && id != before)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "evbus",
			   "no \"mesh.node.id\" and no base MAC: mesh node id is the host name %s, "
			   "which other nodes may share", id.c_str());
	return id;
}

/*
 * Asked for every mesh message that comes and goes: kept once read, and read
 * again only after the settings or the factory store moved, so a lookup
 * between changes makes no system call while a new id still shows at once.
 */
class NodeIdCache {
public:
	std::string get()
	{
		std::lock_guard<std::mutex> guard(mu_);
		/* taken before the reads: a change in between shows at the next call */
		uint64_t settings = cfm::settings().generation(), factory = cfm::factory().generation();
		if (settings != settings_ || factory != factory_) {
			id_ = read_node_id(id_);
			settings_ = settings;
			factory_ = factory;
		}
		return id_;
	}

private:
	std::mutex mu_;
	uint64_t settings_ = UINT64_MAX, factory_ = UINT64_MAX;
	std::string id_;
};

} // namespace

std::string node_id_of(const std::string &setting, const std::string &base_mac, const std::string &host)
{
	if (!setting.empty())
		return clean_node_id(setting);
	std::string digits = base_mac_digits(base_mac);
	return clean_node_id(digits.empty() ? host : digits);
}

std::string node_id()
{
	/* Never destroyed: the network thread may deliver until the process is gone. */
	static NodeIdCache *cache = new NodeIdCache;
	return cache->get();
}

std::string topic_of(const std::string &node, const std::string &topic)
{
	return PREFIX + node + "/" + topic;
}

std::string filter_of(const std::string &topic)
{
	return PREFIX + std::string("+/") + topic;
}

bool split_topic(std::string_view mqtt_topic, std::string_view &node, std::string_view &topic)
{
	const size_t plen = sizeof(PREFIX) - 1;
	if (mqtt_topic.substr(0, plen) != PREFIX)
		return false;
	size_t slash = mqtt_topic.find('/', plen);
	if (slash == std::string::npos || slash == plen || slash + 1 == mqtt_topic.size())
		return false;
	node = mqtt_topic.substr(plen, slash - plen);
	topic = mqtt_topic.substr(slash + 1);
	return true;
}

DispatchScope::DispatchScope(bool from_peer, std::string_view topic, const void *data, size_t len)
	: from_peer_(from_peer), topic_(topic), data_(data), len_(len), saved_(dispatching)
{
	dispatching = this;
}

DispatchScope::~DispatchScope()
{
	dispatching = saved_;
}

/*
 * Several handlers of one topic each forward the message they handle; the
 * peers must get it once, or every peer handler would run once per local
 * handler. What a handler sends of its own (the online-table sync, twice when
 * it changes the table twice) is a message of its own and always goes.
 */
bool DispatchScope::may_forward(std::string_view topic, const void *data, size_t len)
{
	if (topic != topic_ || len != len_ || (len && (!data || memcmp(data, data_, len) != 0)))
		return true;
	return !std::exchange(forwarded_, true);
}

bool first_forward(std::string_view topic, const void *data, size_t len)
{
	return !dispatching || dispatching->may_forward(topic, data, len);
}

bool handling_peer_message()
{
	return dispatching && dispatching->from_peer();
}

} // namespace evbus::mesh

int mesh_sync_msg(const char *topic, const void *data, unsigned int len)
{
	if (!topic || evbus::mesh::handling_peer_message() || !evbus::mesh::first_forward(topic, data, len))
		return 0;
	return evbus::send_message(evbus::mesh::topic_of(evbus::mesh::node_id(), topic), data, len) ? 0 : -1;
}

const char *evbus_node_id(void)
{
	thread_local std::string id;
	id = evbus::mesh::node_id();
	return id.c_str();
}
