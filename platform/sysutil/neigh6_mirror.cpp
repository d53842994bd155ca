#include "platform/sysutil/neigh6_mirror.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace sysutil {

std::string Neigh6Mirror::key(const in6_addr &addr, int ifindex)
{
	std::string k(reinterpret_cast<const char *>(addr.s6_addr), sizeof(addr.s6_addr));
	if (IN6_IS_ADDR_LINKLOCAL(&addr))
		k.append(reinterpret_cast<const char *>(&ifindex), sizeof(ifindex));
	return k;
}

void Neigh6Mirror::apply(const void *data, size_t len)
{
	const char *at = static_cast<const char *>(data);
	while (len >= sizeof(nlmsghdr)) {
		const auto *h = reinterpret_cast<const nlmsghdr *>(at);
		if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > len)
			return;
		if (h->nlmsg_type == RTM_NEWNEIGH || h->nlmsg_type == RTM_DELNEIGH)
			neighbour(h);
		size_t step = NLMSG_ALIGN(h->nlmsg_len);
		if (step >= len)
			return;
		at += step;
		len -= step;
	}
}

void Neigh6Mirror::neighbour(const nlmsghdr *h)
{
	if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
		return;
	const auto *ndm = static_cast<const ndmsg *>(NLMSG_DATA(h));
	if (ndm->ndm_family != AF_INET6)
		return;
	const void *dst = nullptr;
	const unsigned char *mac = nullptr;
	int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(*ndm)));
	for (const rtattr *a = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(ndm) +
								 NLMSG_ALIGN(sizeof(*ndm)));
	     RTA_OK(a, len); a = RTA_NEXT(a, len)) {
		if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == sizeof(in6_addr))
			dst = RTA_DATA(a);
		else if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) == 6)
			mac = static_cast<const unsigned char *>(RTA_DATA(a));
	}
	if (!dst)
		return;
	in6_addr addr;
	memcpy(&addr, dst, sizeof(addr));
	std::string k = key(addr, ndm->ndm_ifindex);
	/* an address still being resolved, or that failed to, may be anyone's */
	bool known = h->nlmsg_type == RTM_NEWNEIGH && mac && !(ndm->ndm_state & (NUD_INCOMPLETE | NUD_FAILED)) &&
		     ndm->ndm_state != NUD_NONE;
	if (!known) {
		macs_.erase(k);
		return;
	}
	std::array<unsigned char, 6> &kept = macs_[k];
	memcpy(kept.data(), mac, kept.size());
}

bool Neigh6Mirror::mac_of(const in6_addr &addr, int ifindex, unsigned char mac[6]) const
{
	auto it = macs_.find(key(addr, ifindex));
	if (it == macs_.end())
		return false;
	memcpy(mac, it->second.data(), it->second.size());
	return true;
}

} // namespace sysutil
