// The forwarding-database mirror fed the kernel's messages by hand: many
// stations with colliding runs, removals in between, and the entries that
// are no stations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "platform/sysutil/fdb_mirror.h"
#include "platform/sysutil/neigh6_mirror.h"

namespace {

using sysutil::FdbMirror;
using sysutil::Neigh6Mirror;

struct Mac {
	unsigned char b[6];
};

Mac mac_of(int n)
{
	/* one vendor, consecutive stations: the low bytes alone differ */
	return Mac{{0x02, 0x5a, 0x00, static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
		    static_cast<unsigned char>(n)}};
}

void put_attr(std::vector<char> &msg, unsigned short type, const void *data, size_t len)
{
	rtattr a{};
	a.rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
	a.rta_type = type;
	size_t at = msg.size();
	msg.resize(at + RTA_SPACE(len));
	memcpy(msg.data() + at, &a, sizeof(a));
	memcpy(msg.data() + at + RTA_LENGTH(0), data, len);
}

/* A neighbour message's header and ndmsg, for put_attr() to add to and sealed() to finish. */
std::vector<char> neighbour_head(unsigned char family, int ifindex, unsigned short state)
{
	std::vector<char> msg(NLMSG_SPACE(sizeof(ndmsg)));
	ndmsg ndm{};
	ndm.ndm_family = family;
	ndm.ndm_ifindex = ifindex;
	ndm.ndm_state = state;
	memcpy(msg.data() + NLMSG_HDRLEN, &ndm, sizeof(ndm));
	return msg;
}

std::vector<char> sealed(std::vector<char> msg, unsigned short type)
{
	nlmsghdr h{};
	h.nlmsg_len = static_cast<unsigned>(msg.size());
	h.nlmsg_type = type;
	memcpy(msg.data(), &h, sizeof(h));
	return msg;
}

/* One AF_BRIDGE neighbour message as the kernel sends it; `bridge` 0: no NDA_MASTER. */
std::vector<char> neighbour(unsigned short type, const Mac &mac, int port, int bridge, unsigned short state = NUD_NOARP,
			    unsigned short vid = 0)
{
	std::vector<char> msg = neighbour_head(AF_BRIDGE, port, state);
	put_attr(msg, NDA_LLADDR, mac.b, 6);
	if (bridge)
		put_attr(msg, NDA_MASTER, &bridge, sizeof(bridge));
	if (vid)
		put_attr(msg, NDA_VLAN, &vid, sizeof(vid));
	return sealed(msg, type);
}

void feed(FdbMirror &m, const std::vector<char> &msg)
{
	ASSERT_EQ(m.apply(msg.data(), msg.size()), FdbMirror::Batch::more);
}

TEST(FdbMirror, KeepsEveryStationThroughAddsAndRemovals)
{
	FdbMirror m;
	const int stations = 20000;
	for (int n = 0; n < stations; n++)
		feed(m, neighbour(RTM_NEWNEIGH, mac_of(n), 10 + n % 7, 3));
	for (int n = 0; n < stations; n += 3)	/* holes all along the runs */
		feed(m, neighbour(RTM_DELNEIGH, mac_of(n), 10 + n % 7, 3));
	for (int n = 1; n < stations; n += 3)	/* moved to another port */
		feed(m, neighbour(RTM_NEWNEIGH, mac_of(n), 99, 3));
	int wrong = 0;
	for (int n = 0; n < stations + 100; n++) {
		int want = n >= stations || n % 3 == 0 ? 0 : n % 3 == 1 ? 99 : 10 + n % 7;
		if (m.port_of(mac_of(n).b) != want)
			wrong++;
	}
	EXPECT_EQ(wrong, 0);
}

TEST(FdbMirror, TakesOnlyStationsOfABridge)
{
	FdbMirror m;
	const Mac a = mac_of(1), b = mac_of(2), c = mac_of(3);
	feed(m, neighbour(RTM_NEWNEIGH, a, 5, 0));			/* a port's own entry */
	feed(m, neighbour(RTM_NEWNEIGH, b, 5, 3, NUD_PERMANENT));	/* the bridge's own address */
	feed(m, neighbour(RTM_NEWNEIGH, c, 5, 3, NUD_REACHABLE));	/* learned */
	EXPECT_EQ(m.port_of(a.b), 0);
	EXPECT_EQ(m.port_of(b.b), 0);
	EXPECT_EQ(m.port_of(c.b), 5);
	feed(m, neighbour(RTM_NEWNEIGH, c, 5, 3, NUD_PERMANENT));	/* became the bridge's own */
	EXPECT_EQ(m.port_of(c.b), 0);
}

TEST(FdbMirror, OfSeveralEntriesNamesTheFirstBridgeAndVlan)
{
	FdbMirror m;
	const Mac a = mac_of(7);
	feed(m, neighbour(RTM_NEWNEIGH, a, 41, 4, NUD_NOARP, 20));
	feed(m, neighbour(RTM_NEWNEIGH, a, 32, 3, NUD_NOARP, 30));
	feed(m, neighbour(RTM_NEWNEIGH, a, 31, 3, NUD_NOARP, 10));
	EXPECT_EQ(m.port_of(a.b), 31);
	feed(m, neighbour(RTM_DELNEIGH, a, 31, 3, NUD_NOARP, 10));
	EXPECT_EQ(m.port_of(a.b), 32);
	feed(m, neighbour(RTM_DELNEIGH, a, 32, 3, NUD_NOARP, 30));
	EXPECT_EQ(m.port_of(a.b), 41);
}

TEST(FdbMirror, RefusesACutMessage)
{
	FdbMirror m;
	std::vector<char> msg = neighbour(RTM_NEWNEIGH, mac_of(1), 5, 3);
	reinterpret_cast<nlmsghdr *>(msg.data())->nlmsg_len += 4;	/* longer than what came */
	EXPECT_EQ(m.apply(msg.data(), msg.size()), FdbMirror::Batch::failed);
	nlmsghdr done{};
	done.nlmsg_len = NLMSG_LENGTH(sizeof(int));
	done.nlmsg_type = NLMSG_DONE;
	std::vector<char> end(NLMSG_SPACE(sizeof(int)));
	memcpy(end.data(), &done, sizeof(done));
	EXPECT_EQ(m.apply(end.data(), end.size()), FdbMirror::Batch::done);
}


/* One AF_INET6 neighbour message; `mac` nullptr: no NDA_LLADDR. */
std::vector<char> neighbour6(unsigned short type, const char *ip, int ifindex, const Mac *mac, unsigned short state)
{
	std::vector<char> msg = neighbour_head(AF_INET6, ifindex, state);
	in6_addr a{};
	inet_pton(AF_INET6, ip, &a);
	put_attr(msg, NDA_DST, &a, sizeof(a));
	if (mac)
		put_attr(msg, NDA_LLADDR, mac->b, 6);
	return sealed(msg, type);
}

/* The MAC's last byte Neigh6Mirror gives for `ip` on link `ifindex`, -1 when none. */
int mac_at(const Neigh6Mirror &m, const char *ip, int ifindex)
{
	in6_addr a{};
	inet_pton(AF_INET6, ip, &a);
	unsigned char mac[6];
	return m.mac_of(a, ifindex, mac) ? mac[5] : -1;
}

/* Only a resolved entry names a MAC: one being resolved or that failed to may be anyone's. */
TEST(Neigh6Mirror, NamesTheMacOfResolvedEntriesOnly)
{
	const Mac a = mac_of(1), b = mac_of(2);
	struct Case {
		const char *what;
		unsigned short type;
		const Mac *mac;
		unsigned short state;
		int want;	/* the MAC's last byte afterwards, -1: none */
	} cases[] = {
		{"reachable", RTM_NEWNEIGH, &a, NUD_REACHABLE, 1},
		{"stale, moved to another MAC", RTM_NEWNEIGH, &b, NUD_STALE, 2},
		{"probed", RTM_NEWNEIGH, &b, NUD_PROBE, 2},
		{"failed", RTM_NEWNEIGH, &b, NUD_FAILED, -1},
		{"permanent", RTM_NEWNEIGH, &a, NUD_PERMANENT, 1},
		{"being resolved again", RTM_NEWNEIGH, nullptr, NUD_INCOMPLETE, -1},
		{"delayed", RTM_NEWNEIGH, &a, NUD_DELAY, 1},
		{"with no hardware address", RTM_NEWNEIGH, nullptr, NUD_STALE, -1},
		{"back", RTM_NEWNEIGH, &b, NUD_REACHABLE, 2},
		{"removed", RTM_DELNEIGH, &b, NUD_REACHABLE, -1},
	};
	Neigh6Mirror m;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<char> msg = neighbour6(c.type, "2001:db8:10::10", 4, c.mac, c.state);
		m.apply(msg.data(), msg.size());
		EXPECT_EQ(mac_at(m, "2001:db8:10::10", 4), c.want);
		EXPECT_EQ(mac_at(m, "2001:db8:10::10", 0), c.want) << "a global address is the namespace's";
	}
}

TEST(Neigh6Mirror, KeepsLinkLocalAddressesPerLinkAndOnlyIPv6)
{
	const Mac a = mac_of(1), b = mac_of(2);
	Neigh6Mirror m;
	std::vector<char> batch = neighbour6(RTM_NEWNEIGH, "fe80::1", 4, &a, NUD_REACHABLE);
	std::vector<char> other = neighbour6(RTM_NEWNEIGH, "fe80::1", 5, &b, NUD_REACHABLE);
	batch.insert(batch.end(), other.begin(), other.end());
	/* a bridge entry of the same datagram is none of this mirror's */
	std::vector<char> bridge = neighbour(RTM_NEWNEIGH, mac_of(3), 4, 3);
	batch.insert(batch.end(), bridge.begin(), bridge.end());
	m.apply(batch.data(), batch.size());
	EXPECT_EQ(mac_at(m, "fe80::1", 4), 1);
	EXPECT_EQ(mac_at(m, "fe80::1", 5), 2);
	EXPECT_EQ(mac_at(m, "fe80::1", 6), -1);
	std::vector<char> gone = neighbour6(RTM_DELNEIGH, "fe80::1", 4, &a, NUD_REACHABLE);
	m.apply(gone.data(), gone.size());
	EXPECT_EQ(mac_at(m, "fe80::1", 4), -1);
	EXPECT_EQ(mac_at(m, "fe80::1", 5), 2);
}

} // namespace
