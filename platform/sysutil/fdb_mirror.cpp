#include "platform/sysutil/fdb_mirror.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace sysutil {

namespace {

uint64_t mac_key(const unsigned char *mac)
{
	uint64_t key = 0;
	for (int i = 0; i < 6; i++)
		key = key << 8 | mac[i];
	return key;
}

} // namespace

FdbMirror::Batch FdbMirror::apply(const void *data, size_t len)
{
	const char *at = static_cast<const char *>(data);
	while (len >= sizeof(nlmsghdr)) {
		const auto *h = reinterpret_cast<const nlmsghdr *>(at);
		if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > len)
			return Batch::failed;
		switch (h->nlmsg_type) {
		case NLMSG_DONE:
			return Batch::done;
		case NLMSG_ERROR:
			return Batch::failed;
		case RTM_NEWNEIGH:
		case RTM_DELNEIGH:
			neighbour(h);
			break;
		case RTM_NEWLINK:
		case RTM_DELLINK:
			link(h);
			break;
		default:
			break;
		}
		size_t step = NLMSG_ALIGN(h->nlmsg_len);
		if (step >= len)
			break;
		at += step;
		len -= step;
	}
	return Batch::more;
}

void FdbMirror::neighbour(const nlmsghdr *h)
{
	if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
		return;
	const auto *ndm = static_cast<const ndmsg *>(NLMSG_DATA(h));
	if (ndm->ndm_family != AF_BRIDGE)
		return;
	const unsigned char *mac = nullptr;
	int bridge = 0;
	uint16_t vid = 0;
	int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(*ndm)));
	for (const rtattr *a = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(ndm) +
								 NLMSG_ALIGN(sizeof(*ndm)));
	     RTA_OK(a, len); a = RTA_NEXT(a, len)) {
		if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) == 6)
			mac = static_cast<const unsigned char *>(RTA_DATA(a));
		else if (a->rta_type == NDA_MASTER && RTA_PAYLOAD(a) == sizeof(uint32_t))
			memcpy(&bridge, RTA_DATA(a), sizeof(bridge));
		else if (a->rta_type == NDA_VLAN && RTA_PAYLOAD(a) == sizeof(uint16_t))
			memcpy(&vid, RTA_DATA(a), sizeof(vid));
	}
	if (!mac || !bridge)
		return;	/* a port's own entry, not its bridge's */

	uint64_t key = mac_key(mac);
	auto range = entries_.equal_range(key);
	auto same = range.first;
	while (same != range.second && (same->second.bridge != bridge || same->second.vid != vid))
		++same;
	/* the bridge's own addresses are not stations */
	bool station = h->nlmsg_type == RTM_NEWNEIGH && !(ndm->ndm_state & NUD_PERMANENT) && ndm->ndm_ifindex > 0;
	if (!station) {
		if (same != range.second)
			entries_.erase(same);
	} else if (same != range.second) {
		same->second.port = ndm->ndm_ifindex;
	} else {
		entries_.emplace(key, Entry{bridge, ndm->ndm_ifindex, vid});
	}
}

void FdbMirror::link(const nlmsghdr *h)
{
	if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
		return;
	/* a rename comes as a new link message, so any of them ends the kept name */
	names_.erase(static_cast<const ifinfomsg *>(NLMSG_DATA(h))->ifi_index);
}

int FdbMirror::port_of(const unsigned char mac[6]) const
{
	auto range = entries_.equal_range(mac_key(mac));
	const Entry *first = nullptr;
	for (auto it = range.first; it != range.second; ++it) {
		const Entry &e = it->second;
		if (!first || e.bridge < first->bridge || (e.bridge == first->bridge && e.vid < first->vid))
			first = &e;
	}
	return first ? first->port : 0;
}

const char *FdbMirror::name_of(int ifindex) const
{
	auto it = names_.find(ifindex);
	return it == names_.end() ? nullptr : it->second.c_str();
}

void FdbMirror::keep_name(int ifindex, const char *name)
{
	names_[ifindex] = name;
}

void FdbMirror::clear()
{
	entries_.clear();
	names_.clear();
}

} // namespace sysutil
