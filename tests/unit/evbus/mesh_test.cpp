#include "bus_fixture.h"
#include "apmib.h"
#include "cfm.h"
#include "device.h"
#include "platform/evbus/mesh.h"

namespace {

std::vector<Seen> seen;

void record(const char *who, const char *topic, void *data, unsigned int len)
{
	const char *p = static_cast<const char *>(data);
	seen.push_back({who, topic, std::string(p, len), p[len] == '\0'});
}

/* Records a call made for a peer's message; true when it was one. */
bool record_if_peer(const char *topic, void *data, unsigned int len)
{
	if (!evbus::mesh::handling_peer_message())
		return false;
	record("peer", topic, data, len);
	return true;
}

class BusMesh : public BusTest {
protected:
	void TearDown() override { evbus_inproc_mesh_loopback(nullptr); }
};

TEST_F(BusMesh, PeerMessageReachesHandlersAndOwnEchoIsIgnored)
{
	seen.clear();
	evbus_subscribe("t.inject", [](const char *t, void *d, unsigned int l) { record("h", t, d, l); });
	evbus_inproc_inject(evbus_node_id(), "t.inject", "own", 4);
	evbus_inproc_inject("node-b", "t.inject", "peer", 4);
	evbus_inproc_inject("node-c", "t.other", "unsubscribed", 13);
	publish_stop();
	run_loop();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].topic, "t.inject");
	EXPECT_STREQ(seen[0].payload.c_str(), "peer");
	EXPECT_TRUE(seen[0].nul_after);
}

/*
 * Handlers forward everything they handle. With the mesh looped back, a
 * local message comes back once from the "peer"; that call's forward must go
 * nowhere, or the message would circle for ever.
 */
TEST_F(BusMesh, ForwardsLocalMessageOnceAndNeverAPeerOne)
{
	seen.clear();
	evbus_inproc_mesh_loopback("node-b");
	evbus_subscribe("t.fwd", [](const char *t, void *d, unsigned int l) {
		record("h", t, d, l);
		mesh_sync_msg(t, d, l);
		if (seen.size() == 2)
			publish_stop();
	});
	evbus_publish("t.fwd", "x~1", 4);
	run_loop();
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[1].topic, "t.fwd");
	EXPECT_STREQ(seen[1].payload.c_str(), "x~1");
}

/*
 * Two handlers of one topic each forward the message: the peer must get it
 * once, and a later message with the same payload is a new message.
 */
TEST_F(BusMesh, HandlersOfOneMessageForwardItOnce)
{
	seen.clear();
	evbus_inproc_mesh_loopback("node-b");
	auto forward = [](const char *t, void *d, unsigned int l) {
		record(evbus::mesh::handling_peer_message() ? "peer" : "local", t, d, l);
		mesh_sync_msg(t, d, l);
	};
	evbus_subscribe("t.twice", forward);
	evbus_subscribe("t.twice", forward);
	evbus_publish("t.twice", "p", 2);
	evbus_publish("t.twice", "p", 2);
	evbus_subscribe("t.end", [](const char *, void *, unsigned int) { publish_stop(); });
	evbus_publish("t.end", "", 1);
	run_loop();
	int local = 0, peer = 0;
	for (auto &s : seen)
		(s.who == "peer" ? peer : local)++;
	EXPECT_EQ(local, 4);
	EXPECT_EQ(peer, 4) << "each message comes back once, to both handlers";
}

/*
 * A handler that changes the online table twice (a delete of two accounts)
 * sends a sync after each change, besides its forward of the message it
 * handles; a second handler of the topic forwards that message too. The peer
 * gets the message once and every sync.
 */
TEST_F(BusMesh, WhatAHandlerSendsOfItsOwnIsForwardedEveryTime)
{
	seen.clear();
	evbus_inproc_mesh_loopback("node-b");
	evbus_subscribe("t.del", [](const char *t, void *d, unsigned int l) {
		if (record_if_peer(t, d, l))
			return;
		mesh_sync_msg(t, d, l);
		mesh_sync_msg("t.resync", nullptr, 0);
		mesh_sync_msg("t.resync", nullptr, 0);
	});
	evbus_subscribe("t.del", [](const char *t, void *d, unsigned int l) {
		if (!record_if_peer(t, d, l))
			mesh_sync_msg(t, d, l);
	});
	evbus_subscribe("t.resync", [](const char *t, void *d, unsigned int l) { record_if_peer(t, d, l); });
	evbus_publish("t.del", "4~7", 4);
	evbus_subscribe("t.end", [](const char *, void *, unsigned int) { publish_stop(); });
	evbus_publish("t.end", "", 1);
	run_loop();

	std::vector<std::string> got;
	for (const Seen &s : seen)
		got.push_back(s.topic + " " + s.payload.c_str());
	EXPECT_EQ(got, (std::vector<std::string>{"t.del 4~7", "t.del 4~7", "t.resync ", "t.resync "}));
}

TEST_F(BusMesh, NullTopicForwardsNothing)
{
	seen.clear();
	evbus_inproc_mesh_loopback("node-b");
	evbus_subscribe("t.null", [](const char *t, void *d, unsigned int l) { record("h", t, d, l); });
	EXPECT_EQ(mesh_sync_msg(nullptr, "x", 2), 0);
	EXPECT_EQ(mesh_sync_msg("t.null", "y", 2), 0);
	publish_stop();
	run_loop();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_STREQ(seen[0].payload.c_str(), "y");
}

TEST(BusMeshNode, NodeIdIsOneTopicLevel)
{
	std::string id = evbus_node_id();
	EXPECT_FALSE(id.empty());
	EXPECT_EQ(id.find_first_of("/+#"), std::string::npos);
}

/* A device renamed, or given its base MAC, forwards under the new id at once. */
TEST(BusMeshNode, IdFollowsTheSettingAndTheFactoryStore)
{
	testsupport::DeviceRoot root;
	const struct {
		const char *name, *setting, *base_mac, *id;
	} cases[] = {
		{"setting", "node-renamed", "", "node-renamed"},
		{"setting changed", "node-again", "", "node-again"},
		{"setting gone, base MAC", "", "02:00:00:00:00:0B", "02000000000b"},
		{"base MAC changed", "", "02:00:00:00:00:0C", "02000000000c"},
	};
	for (const auto &c : cases) {
		prod_cfm_set_val("mesh.node.id", c.setting);
		prod_cfm_commit();
		ApmibSetValue("HW_NIC0_ADDR", c.base_mac);
		ApmibCommitCfm();
		EXPECT_STREQ(evbus_node_id(), c.id) << c.name;
	}
}

/* Without a setting, the id is the base MAC, so that no two devices share one. */
TEST(BusMeshNode, IdIsTheSettingElseTheBaseMacElseTheHostName)
{
	const struct {
		const char *name, *setting, *base_mac, *host, *id;
	} cases[] = {
		{"setting wins", "node-x", "020000000001", "ap", "node-x"},
		{"setting made one level", "a/b+c#", "020000000001", "ap", "a_b_c_"},
		{"base MAC as stored", "", "020000000001", "ap", "020000000001"},
		{"base MAC lower-cased", "", "02000000000A", "ap", "02000000000a"},
		{"base MAC with colons", "", "02:00:00:00:00:0A", "ap", "02000000000a"},
		{"base MAC too short", "", "0200000000", "ap", "ap"},
		{"base MAC too long", "", "0200000000011", "ap", "ap"},
		{"base MAC not hexadecimal", "", "02000000000G", "ap", "ap"},
		{"base MAC all zero", "", "000000000000", "ap", "ap"},
		{"base MAC all ones", "", "FFFFFFFFFFFF", "ap", "ap"},
		{"host name made one level", "", "", "my/ap", "my_ap"},
		{"nothing at all", "", "", "", "node"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(evbus::mesh::node_id_of(c.setting, c.base_mac, c.host), c.id) << c.name;
}

} // namespace
