#include "platform/sysutil/fdb_mirror.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace sysutil {

namespace {

constexpr uint64_t kMacBits = 0xffffffffffffULL;

uint64_t mac_key(const unsigned char *mac)
{
	uint64_t key = 0;
	for (int i = 0; i < 6; i++)
		key = key << 8 | mac[i];
	return key;
}

} // namespace

size_t FdbMirror::home(uint64_t mac) const
{
	/* Fibonacci hashing: the low bits of MACs of one vendor say little */
	return static_cast<size_t>(((mac & kMacBits) * 0x9E3779B97F4A7C15ULL) >> 32) & (slots_.size() - 1);
}

void FdbMirror::grow()
{
	std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2, Slot{0, 0, 0});
	old.swap(slots_);
	used_ = 0;
	for (const Slot &s : old)
		if (s.bridge)
			insert(s);
}

void FdbMirror::insert(const Slot &slot)
{
	if ((used_ + 1) * 4 > slots_.size() * 3)
		grow();
	size_t at = home(slot.key);
	while (slots_[at].bridge)
		at = (at + 1) & (slots_.size() - 1);
	slots_[at] = slot;
	used_++;
}

/* Backward shift: an entry after the freed slot moves up into it unless its
 * own home lies between the two, so no run ever has a hole. */
void FdbMirror::erase(size_t at)
{
	size_t mask = slots_.size() - 1;
	for (size_t next = (at + 1) & mask; slots_[next].bridge; next = (next + 1) & mask) {
		size_t h = home(slots_[next].key);
		bool stays = at <= next ? (at < h && h <= next) : (at < h || h <= next);
		if (!stays) {
			slots_[at] = slots_[next];
			at = next;
		}
	}
	slots_[at].bridge = 0;
	used_--;
}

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

	uint64_t key = mac_key(mac) | static_cast<uint64_t>(vid) << 48;
	size_t same = slots_.size();
	for (size_t at = slots_.empty() ? 0 : home(key); !slots_.empty() && slots_[at].bridge;
	     at = (at + 1) & (slots_.size() - 1)) {
		if (slots_[at].key == key && slots_[at].bridge == bridge) {
			same = at;
			break;
		}
	}
	/* the bridge's own addresses are not stations */
	bool station = h->nlmsg_type == RTM_NEWNEIGH && !(ndm->ndm_state & NUD_PERMANENT) && ndm->ndm_ifindex > 0;
	if (!station) {
		if (same < slots_.size())
			erase(same);
	} else if (same < slots_.size()) {
		slots_[same].port = ndm->ndm_ifindex;
	} else {
		insert(Slot{key, bridge, ndm->ndm_ifindex});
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
	if (slots_.empty())
		return 0;
	uint64_t want = mac_key(mac);
	const Slot *first = nullptr;
	for (size_t at = home(want); slots_[at].bridge; at = (at + 1) & (slots_.size() - 1)) {
		const Slot &s = slots_[at];
		if ((s.key & kMacBits) != want)
			continue;
		if (!first || s.bridge < first->bridge || (s.bridge == first->bridge && s.key < first->key))
			first = &s;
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
	std::vector<Slot>().swap(slots_);
	used_ = 0;
	names_.clear();
}

} // namespace sysutil
