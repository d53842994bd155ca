#include "gateway/portald/nft/neighbour6.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gateway/portald/nft/neighbour.h"

namespace portald {
namespace nft {

namespace {

/* An address of `ip`'s family in the message, as text; "" when it has none. */
std::string dst_in(const nlmsghdr *nh)
{
	const ndmsg *nd = static_cast<const ndmsg *>(NLMSG_DATA(nh));
	int len = static_cast<int>(nh->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(*nd)));
	for (const rtattr *a = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(nd) + NLMSG_ALIGN(sizeof(*nd)));
	     RTA_OK(a, len); a = RTA_NEXT(a, len)) {
		if (a->rta_type != NDA_DST || RTA_PAYLOAD(a) != sizeof(in6_addr))
			continue;
		char text[INET6_ADDRSTRLEN];
		return inet_ntop(AF_INET6, RTA_DATA(a), text, sizeof(text)) ? text : "";
	}
	return "";
}

bool same_prefix(const in6_addr &a, const in6_addr &b, unsigned bits)
{
	for (unsigned i = 0; i < 16 && bits > 0; i++, bits = bits > 8 ? bits - 8 : 0) {
		unsigned mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
		if ((a.s6_addr[i] ^ b.s6_addr[i]) & mask)
			return false;
	}
	return true;
}

unsigned prefix_bits(const sockaddr *mask)
{
	const in6_addr &m = reinterpret_cast<const sockaddr_in6 *>(mask)->sin6_addr;
	unsigned bits = 0;
	for (unsigned char byte : m.s6_addr)
		bits += static_cast<unsigned>(__builtin_popcount(byte));
	return bits;
}

} // namespace

bool on_bridge_prefix(const std::string &ip)
{
	in6_addr addr;
	if (inet_pton(AF_INET6, ip.c_str(), &addr) != 1 || IN6_IS_ADDR_LINKLOCAL(&addr) || IN6_IS_ADDR_MULTICAST(&addr))
		return false;
	ifaddrs *all = nullptr;
	if (getifaddrs(&all) < 0)
		return false;
	bool in = false;
	for (const ifaddrs *i = all; i && !in; i = i->ifa_next) {
		if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || !i->ifa_netmask || strcmp(i->ifa_name, kLanBridge))
			continue;
		const in6_addr &own = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr;
		/* the device's own address is no guest's */
		in = !IN6_IS_ADDR_LINKLOCAL(&own) && same_prefix(own, addr, prefix_bits(i->ifa_netmask)) &&
		     memcmp(&own, &addr, sizeof(addr)) != 0;
	}
	freeifaddrs(all);
	return in;
}

Neighbours6::Neighbours6() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE))
{
	sockaddr_nl local = {};
	local.nl_family = AF_NETLINK;
	local.nl_groups = RTMGRP_NEIGH;
	if (fd_.fd >= 0 && bind(fd_.fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
		printf("portald: cannot follow the neighbour table: %s\n", strerror(errno));
		fflush(stdout);
		close(fd_.fd);
		fd_.fd = -1;
	}
}

void Neighbours6::dump()
{
	dump_owed_ = true;
}

void Neighbours6::solicit(const std::string &ip)
{
	struct {
		nlmsghdr nh;
		ndmsg nd;
		rtattr dst_attr;
		in6_addr dst;
	} req = {};
	unsigned bridge = if_nametoindex(kLanBridge);
	if (!bridge || inet_pton(AF_INET6, ip.c_str(), &req.dst) != 1)
		return;
	/* a socket of its own: the kernel tells the changes a request makes to everyone but its sender */
	fwutil::unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
	if (fd.fd < 0)
		return;
	req.nh.nlmsg_len = sizeof(req);
	req.nh.nlmsg_type = RTM_NEWNEIGH;
	/* no acknowledgement asked: the answer is the neighbour event */
	req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_REPLACE;
	req.nd.ndm_family = AF_INET6;
	req.nd.ndm_ifindex = static_cast<int>(bridge);
	req.nd.ndm_state = NUD_NONE;
	req.nd.ndm_flags = NTF_USE;
	req.dst_attr.rta_len = RTA_LENGTH(sizeof(req.dst));
	req.dst_attr.rta_type = NDA_DST;
	sockaddr_nl kernel = {};
	kernel.nl_family = AF_NETLINK;
	sendto(fd.fd, &req, sizeof(req), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel));
}

std::vector<Neighbour6> Neighbours6::take()
{
	std::vector<Neighbour6> seen;
	if (fd_.fd < 0)
		return seen;
	unsigned bridge = if_nametoindex(kLanBridge);
	if (dump_owed_) {
		struct {
			nlmsghdr nh;
			ndmsg nd;
		} req = {};
		req.nh.nlmsg_len = sizeof(req);
		req.nh.nlmsg_type = RTM_GETNEIGH;
		req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
		req.nd.ndm_family = AF_INET6;
		sockaddr_nl kernel = {};
		kernel.nl_family = AF_NETLINK;
		if (sendto(fd_.fd, &req, sizeof(req), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) >= 0)
			dump_owed_ = false;
	}
	alignas(nlmsghdr) char buf[16384];
	for (;;) {
		ssize_t n = recv(fd_.fd, buf, sizeof(buf), 0);
		if (n < 0) {
			if (errno == ENOBUFS)	/* changes were lost: read them all again */
				dump_owed_ = true;
			if (errno == EINTR || errno == ENOBUFS)
				continue;
			break;
		}
		unsigned len = static_cast<unsigned>(n);
		for (const nlmsghdr *nh = reinterpret_cast<const nlmsghdr *>(buf); NLMSG_OK(nh, len); nh = NLMSG_NEXT(nh, len)) {
			if (nh->nlmsg_type != RTM_NEWNEIGH || nh->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
				continue;
			const ndmsg *nd = static_cast<const ndmsg *>(NLMSG_DATA(nh));
			if (nd->ndm_family != AF_INET6 || static_cast<unsigned>(nd->ndm_ifindex) != bridge)
				continue;
			Neighbour6 e{dst_in(nh), mac_in(nh)};
			if (!e.mac.empty() && on_bridge_prefix(e.ip))
				seen.push_back(e);
		}
	}
	return seen;
}

} // namespace nft
} // namespace portald
