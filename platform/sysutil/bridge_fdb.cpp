/*
 * The bridge port a station is reached through, from the forwarding
 * databases of the bridges in this network namespace (an rtnetlink dump of
 * AF_BRIDGE neighbours), as the kernel learned it from the station's frames.
 */
#include "sysutil.h"

#include <linux/if_bridge.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/util/unique_fd.h"

namespace {

/* One entry of the dump: the port's index when it is a learned entry of a bridge for `mac`, else 0. */
int port_of(const nlmsghdr *h, const unsigned char *mac)
{
	const auto *ndm = static_cast<const ndmsg *>(NLMSG_DATA(h));
	if (h->nlmsg_len < NLMSG_LENGTH(sizeof(*ndm)) || ndm->ndm_family != AF_BRIDGE ||
	    (ndm->ndm_state & NUD_PERMANENT))
		return 0;	/* the bridge's own addresses are not stations */
	bool has_master = false, same_mac = false;
	int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(*ndm)));
	for (const rtattr *a = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(ndm) +
								 NLMSG_ALIGN(sizeof(*ndm)));
	     RTA_OK(a, len); a = RTA_NEXT(a, len)) {
		if (a->rta_type == NDA_MASTER)
			has_master = true;
		else if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) == 6)
			same_mac = memcmp(RTA_DATA(a), mac, 6) == 0;
	}
	return has_master && same_mac ? ndm->ndm_ifindex : 0;
}

} // namespace

int get_ifname_by_mac(char *ifname, const char *mac)
{
	unsigned char want[6];
	if (!ifname || !mac || !mac_str_to_bin(mac, want))
		return 0;
	fwutil::unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
	if (fd.fd < 0)
		return 0;
	timeval tv = {1, 0};	/* the kernel answers at once; never wait on it longer */
	setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

	struct {
		nlmsghdr h;
		ndmsg ndm;
	} req{};
	req.h.nlmsg_len = sizeof(req);
	req.h.nlmsg_type = RTM_GETNEIGH;
	req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	req.h.nlmsg_seq = 1;
	req.ndm.ndm_family = AF_BRIDGE;
	sockaddr_nl kernel{};
	kernel.nl_family = AF_NETLINK;
	if (sendto(fd.fd, &req, sizeof(req), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) < 0)
		return 0;

	int port = 0;
	alignas(nlmsghdr) char buf[16384];
	for (;;) {
		ssize_t n = recv(fd.fd, buf, sizeof(buf), 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return 0;
		size_t left = static_cast<size_t>(n);
		for (const char *at = buf; left >= sizeof(nlmsghdr);) {
			const nlmsghdr *h = reinterpret_cast<const nlmsghdr *>(at);
			if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > left)
				return 0;
			size_t step = NLMSG_ALIGN(h->nlmsg_len);
			at += step;
			left -= step < left ? step : left;
			if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
				char name[IF_NAMESIZE];
				if (!port || !if_indextoname(static_cast<unsigned>(port), name))
					return 0;
				snprintf(ifname, 64, "%s", name);
				return 1;
			}
			if (!port && h->nlmsg_type == RTM_NEWNEIGH)
				port = port_of(h, want);
		}
	}
}
