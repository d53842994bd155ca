#include "gateway/portald/nft/neighbour.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/util/unique_fd.h"

namespace portald {
namespace nft {

namespace {

struct Request {
	nlmsghdr nh;
	ndmsg nd;
	rtattr dst_attr;
	in_addr dst;
};

/* entries whose hardware address stands */
constexpr unsigned kValid = NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;

} // namespace

std::string mac_in(const nlmsghdr *nh)
{
	const ndmsg *nd = static_cast<const ndmsg *>(NLMSG_DATA(nh));
	if (!(nd->ndm_state & kValid))
		return "";
	int len = static_cast<int>(nh->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(*nd)));
	for (const rtattr *a = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(nd) + NLMSG_ALIGN(sizeof(*nd)));
	     RTA_OK(a, len); a = RTA_NEXT(a, len)) {
		if (a->rta_type != NDA_LLADDR || RTA_PAYLOAD(a) != 6)
			continue;
		const unsigned char *m = static_cast<const unsigned char *>(RTA_DATA(a));
		char text[18];
		snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
		return strcmp(text, "00:00:00:00:00:00") ? text : "";
	}
	return "";
}

std::string neighbour_mac(const std::string &ip)
{
	Request req = {};
	unsigned ifindex = if_nametoindex(kLanBridge);
	if (!ifindex || inet_pton(AF_INET, ip.c_str(), &req.dst) != 1)
		return "";
	req.nh.nlmsg_len = sizeof(req);
	req.nh.nlmsg_type = RTM_GETNEIGH;
	req.nh.nlmsg_flags = NLM_F_REQUEST;
	req.nd.ndm_family = AF_INET;
	req.nd.ndm_ifindex = static_cast<int>(ifindex);
	req.dst_attr.rta_len = RTA_LENGTH(sizeof(req.dst));
	req.dst_attr.rta_type = NDA_DST;

	fwutil::unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
	if (fd.fd < 0)
		return "";
	timeval limit = {1, 0};
	setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
	sockaddr_nl kernel = {};
	kernel.nl_family = AF_NETLINK;
	if (sendto(fd.fd, &req, sizeof(req), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) < 0)
		return "";
	alignas(nlmsghdr) char buf[1024];
	ssize_t n = recv(fd.fd, buf, sizeof(buf), 0);
	const nlmsghdr *nh = reinterpret_cast<const nlmsghdr *>(buf);
	/* an absent entry comes back as NLMSG_ERROR */
	if (n < 0 || !NLMSG_OK(nh, static_cast<unsigned>(n)) || nh->nlmsg_type != RTM_NEWNEIGH)
		return "";
	return mac_in(nh);
}

} // namespace nft
} // namespace portald
