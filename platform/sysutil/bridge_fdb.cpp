/*
 * The bridge port a station is reached through, from the forwarding
 * databases of the bridges in this network namespace, as the kernel learned
 * them from the stations' frames; and the MAC of an IPv6 neighbour, from
 * the neighbour tables. One dump of each, then the kernel's
 * notifications kept current on a socket that each lookup drains first, so
 * a lookup costs one system call whatever the bridges hold, and sees every
 * change made before it; a lookup that may be 1 ms behind drains it at most
 * once a millisecond, which a busy redirect server makes no system call for.
 * An overrun of that socket (notifications lost) brings a new dump.
 */
#include "sysutil.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/sysutil/fdb_mirror.h"
#include "platform/sysutil/neigh6_mirror.h"
#include "platform/util/unique_fd.h"
#include "prod_common_debug.h"

namespace {

using sysutil::FdbMirror;
using sysutil::Neigh6Mirror;

constexpr size_t kDatagram = 16384;	/* what the kernel puts in one dump datagram for this reader */

/* `from` into `to` of `size` bytes, cut to fit: snprintf's "%s" without its cost on every lookup. */
void copy_name(char *to, size_t size, const char *from)
{
	size_t n = strnlen(from, size - 1);
	memcpy(to, from, n);
	to[n] = '\0';
}

class BridgeStations {
public:
	/*
	 * The name of the port of the station with MAC `mac`, into `name`; false
	 * when none. The notifications are read first unless they were read less
	 * than `behind` ago.
	 */
	bool port_name(const unsigned char mac[6], char name[IF_NAMESIZE], std::chrono::microseconds behind)
	{
		std::lock_guard<std::mutex> hold(mu_);
		if (!caught_up(behind))
			return false;
		int port = mirror_.port_of(mac);
		if (!port)
			return false;
		const char *kept = mirror_.name_of(port);
		if (kept) {
			copy_name(name, IF_NAMESIZE, kept);
			return true;
		}
		ifreq req{};
		req.ifr_ifindex = port;
		if (ioctl(events_, SIOCGIFNAME, &req) < 0)
			return false;	/* the port went away meanwhile */
		snprintf(name, IF_NAMESIZE, "%s", req.ifr_name);
		mirror_.keep_name(port, name);
		return true;
	}

	/* The MAC of IPv6 neighbour `addr` (of link `ifindex` when link-local); false when none. */
	bool neighbour_mac(const in6_addr &addr, int ifindex, unsigned char mac[6])
	{
		std::lock_guard<std::mutex> hold(mu_);
		return caught_up(std::chrono::microseconds(0)) && neigh6_.mac_of(addr, ifindex, mac);
	}

private:
	/* The notifications read unless they were read less than `behind` ago; false on failure. */
	bool caught_up(std::chrono::microseconds behind)
	{
		auto now = std::chrono::steady_clock::now();
		if (events_ >= 0 && behind.count() > 0 && now - read_at_ < behind)
			return true;
		if (!current()) {
			close_events();
			if (!current())	/* once more on a new socket, as after an error */
				return false;
		}
		read_at_ = now;
		return true;
	}

	/* The mirror brought up to date with every notification; false on failure. */
	bool current()
	{
		if (events_ < 0 && !open_events())
			return false;
		for (;;) {
			bool kernel = false;
			ssize_t n = receive(events_, MSG_DONTWAIT, &kernel);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
				return true;
			if (n >= 0 && !kernel)
				continue;
			if (n < 0 && errno == ENOBUFS) {
				/* lost some: what is queued is older than a new dump */
				if (!discard_queued() || !dump_all())
					return false;
				continue;
			}
			if (n <= 0 || static_cast<size_t>(n) > sizeof(buf_) ||
			    take(static_cast<size_t>(n)) == FdbMirror::Batch::failed) {
				prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "bridge notifications: %s",
					   n < 0 ? strerror(errno) : "bad message");
				return false;
			}
		}
	}

	/* Subscribed before the dump, so no change falls between the two. */
	bool open_events()
	{
		events_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
		if (events_ < 0) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "netlink socket: %s", strerror(errno));
			return false;
		}
		/* The IPv4 neighbours of every guest change far more often than the
		 * bridges' stations: the kernel drops those before they queue. Each
		 * notification is a datagram of one message; a BPF half-word load reads
		 * in network order, hence ntohs on the host-order type. */
		sock_filter code[] = {
			BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(RTM_NEWNEIGH), 1, 0),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(RTM_DELNEIGH), 0, 3),
			BPF_STMT(BPF_LD | BPF_B | BPF_ABS, NLMSG_HDRLEN + offsetof(ndmsg, ndm_family)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_BRIDGE, 1, 0),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
			BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
			BPF_STMT(BPF_RET | BPF_K, 0),
		};
		sock_fprog filter = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
		if (setsockopt(events_, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof(filter)) < 0)
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "netlink filter: %s (all neighbours read)",
				   strerror(errno));
		sockaddr_nl local{};
		local.nl_family = AF_NETLINK;
		local.nl_groups = RTMGRP_NEIGH | RTMGRP_LINK;
		if (bind(events_, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "netlink bind: %s", strerror(errno));
			close_events();
			return false;
		}
		if (!dump_all()) {
			close_events();
			return false;
		}
		return true;
	}

	bool discard_queued()
	{
		for (;;) {
			ssize_t n = recv(events_, buf_, sizeof(buf_), MSG_DONTWAIT | MSG_TRUNC);
			if (n >= 0 || errno == EINTR || errno == ENOBUFS)
				continue;
			return errno == EAGAIN || errno == EWOULDBLOCK;
		}
	}

	bool dump_all()
	{
		mirror_.clear();
		neigh6_.clear();
		return dump(AF_BRIDGE) && dump(AF_INET6);
	}

	/* Every neighbour of `family`, on a socket of its own that only the answer reaches. */
	bool dump(unsigned char family)
	{
		fwutil::unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
		if (fd.fd < 0) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "netlink socket: %s", strerror(errno));
			return false;
		}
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
		req.ndm.ndm_family = family;
		sockaddr_nl kernel{};
		kernel.nl_family = AF_NETLINK;
		if (sendto(fd.fd, &req, sizeof(req), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) < 0) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "bridge dump: %s", strerror(errno));
			return false;
		}
		for (;;) {
			bool kernel = false;
			ssize_t n = receive(fd.fd, 0, &kernel);
			if ((n < 0 && errno == EINTR) || (n >= 0 && !kernel))
				continue;
			FdbMirror::Batch got = FdbMirror::Batch::failed;
			if (n > 0 && static_cast<size_t>(n) <= sizeof(buf_))
				got = take(static_cast<size_t>(n));
			if (got == FdbMirror::Batch::done)
				return true;
			if (got == FdbMirror::Batch::failed) {
				prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "bridge dump: %s",
					   n < 0 ? strerror(errno) : "bad answer");
				mirror_.clear();
				neigh6_.clear();
				return false;
			}
		}
	}

	/* One datagram into buf_ (its whole length, even when cut); *kernel when the
	 * kernel sent it, as any local process may send to a netlink socket. */
	ssize_t receive(int fd, int flags, bool *kernel)
	{
		sockaddr_nl from{};
		socklen_t len = sizeof(from);
		ssize_t n = recvfrom(fd, buf_, sizeof(buf_), flags | MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &len);
		*kernel = len == sizeof(from) && from.nl_family == AF_NETLINK && from.nl_pid == 0;
		return n;
	}

	/* One datagram of buf_ into both mirrors; the framing as the bridges' mirror judges it. */
	FdbMirror::Batch take(size_t n)
	{
		FdbMirror::Batch got = mirror_.apply(buf_, n);
		if (got != FdbMirror::Batch::failed)
			neigh6_.apply(buf_, n);
		return got;
	}

	void close_events()
	{
		if (events_ >= 0)
			close(events_);
		events_ = -1;
	}

	std::mutex mu_;
	int events_ = -1;
	std::chrono::steady_clock::time_point read_at_;	/* when the notifications were last read */
	FdbMirror mirror_;
	Neigh6Mirror neigh6_;
	alignas(nlmsghdr) char buf_[kDatagram];
};

/* Shared by the redirect servers and the bus loop; never torn down, as
 * those threads may still look up while the process exits. */
BridgeStations &stations()
{
	static BridgeStations *kept = new BridgeStations;
	return *kept;
}

int port_of_station(char *ifname, const char *mac, std::chrono::microseconds behind)
{
	unsigned char want[6];
	char name[IF_NAMESIZE];
	if (!ifname || !mac || !mac_str_to_bin(mac, want) || !stations().port_name(want, name, behind))
		return 0;
	copy_name(ifname, 64, name);
	return 1;
}

} // namespace

int get_ifname_by_mac(char *ifname, const char *mac)
{
	return port_of_station(ifname, mac, std::chrono::microseconds(0));
}

int get_ifname_by_mac_recent(char *ifname, const char *mac)
{
	return port_of_station(ifname, mac, std::chrono::milliseconds(1));
}

int get_mac_by_ipv6(char *mac, const struct in6_addr *addr, int ifindex)
{
	unsigned char bin[6];
	if (!mac || !addr || !stations().neighbour_mac(*addr, ifindex, bin))
		return 0;
	str_to_lower(mac_bin_to_str(bin, mac, 18));
	return 1;
}
