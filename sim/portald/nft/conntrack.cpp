/*
 * Builds one ctnetlink delete request in memory, sends it on a netlink socket opened for the call
 * and waits for the kernel's verdict. Message grows attribute by attribute, and a nest has to be
 * closed before anything is added beside it, because its length is taken from the buffer's end at
 * that moment. The total length is filled in last, by data(), so that is called once the message
 * is complete.
 */
#include "sim/portald/nft/conntrack.h"

#include <arpa/inet.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/util/unique_fd.h"

namespace portald {
namespace nft {

namespace {

/* ctnetlink's filter flag of the original source address (CTA_FILTER_FLAG(CTA_IP_SRC)) */
constexpr uint32_t kFilterIpSrc = 1u << 0;

/* A netlink message built attribute by attribute. */
class Message {
public:
	Message(uint16_t type, uint16_t flags) : buf_(NLMSG_HDRLEN)
	{
		nlmsghdr *nh = header();
		nh->nlmsg_type = type;
		nh->nlmsg_flags = flags;
	}
	void put(const void *data, size_t len)
	{
		const char *p = static_cast<const char *>(data);
		buf_.insert(buf_.end(), p, p + len);
		// The padding follows the data and is not counted in an attribute's own length, as netlink
		// wants.
		buf_.resize(NLMSG_ALIGN(buf_.size()));
	}
	void attr(uint16_t type, const void *data, size_t len)
	{
		nlattr a = {static_cast<uint16_t>(NLA_HDRLEN + len), type};
		put(&a, sizeof(a));	/* NLA_HDRLEN: no padding after the header */
		put(data, len);
	}
	void attr32(uint16_t type, uint32_t host_value)
	{
		uint32_t be = htonl(host_value);
		attr(type, &be, sizeof(be));
	}
	size_t begin_nest(uint16_t type)
	{
		// An offset, not a pointer: later puts may move the buffer.
		size_t at = buf_.size();
		nlattr a = {NLA_HDRLEN, static_cast<uint16_t>(type | NLA_F_NESTED)};
		put(&a, sizeof(a));
		return at;
	}
	void end_nest(size_t at)
	{
		nlattr *a = reinterpret_cast<nlattr *>(&buf_[at]);
		// Counts the nest's own header: the address attribute takes 8 bytes, so the CTA_TUPLE_IP
		// nest around it is 12 and the CTA_TUPLE_ORIG one 16.
		a->nla_len = static_cast<uint16_t>(buf_.size() - at);
	}
	const char *data()
	{
		header()->nlmsg_len = static_cast<uint32_t>(buf_.size());
		return buf_.data();
	}
	size_t size() const { return buf_.size(); }

private:
	nlmsghdr *header() { return reinterpret_cast<nlmsghdr *>(buf_.data()); }
	std::vector<char> buf_;
};

} // namespace

bool end_connections(const std::string &ip, bool diverted_only, std::string *error)
{
	in_addr addr;
	if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) {
		*error = "bad address " + ip;
		return false;
	}
	/* a delete without a whole tuple but with a filter: every match goes */
	Message m((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_DELETE, NLM_F_REQUEST | NLM_F_ACK);
	nfgenmsg g = {AF_INET, 1 /* the family applies */, 0};
	m.put(&g, sizeof(g));
	size_t tuple = m.begin_nest(CTA_TUPLE_ORIG);
	size_t tuple_ip = m.begin_nest(CTA_TUPLE_IP);
	m.attr(CTA_IP_V4_SRC, &addr, sizeof(addr));
	m.end_nest(tuple_ip);
	m.end_nest(tuple);
	size_t filter = m.begin_nest(CTA_FILTER);
	uint32_t flags = kFilterIpSrc;	/* host order, as the kernel reads it */
	m.attr(CTA_FILTER_ORIG_FLAGS, &flags, sizeof(flags));
	m.end_nest(filter);
	if (diverted_only) {
		// With value and mask the same bit, the kernel compares that bit alone and other mark bits
		// on the connection do not matter.
		m.attr32(CTA_MARK, kDivertedMark);
		m.attr32(CTA_MARK_MASK, kDivertedMark);
	}

	fwutil::unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER));
	if (fd.fd < 0) {
		*error = std::string("no ctnetlink socket: ") + strerror(errno);
		return false;
	}
	// Bounds the wait for the answer to one second; on timeout recv() returns -1 and the call
	// fails.
	timeval limit = {1, 0};
	setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
	sockaddr_nl kernel = {};
	kernel.nl_family = AF_NETLINK;
	if (sendto(fd.fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) < 0) {
		*error = std::string("ctnetlink: ") + strerror(errno);
		return false;
	}
	alignas(nlmsghdr) char buf[512];
	ssize_t n = recv(fd.fd, buf, sizeof(buf), 0);
	const nlmsghdr *nh = reinterpret_cast<const nlmsghdr *>(buf);
	// An acknowledgement is also an NLMSG_ERROR message, with error 0; a failure carries a
	// negative errno, hence the sign change below.
	if (n < 0 || !NLMSG_OK(nh, static_cast<unsigned>(n)) || nh->nlmsg_type != NLMSG_ERROR) {
		*error = "no answer from ctnetlink";
		return false;
	}
	int err = -static_cast<const nlmsgerr *>(NLMSG_DATA(nh))->error;
	/* nothing matched: nothing to end */
	if (err != 0 && err != ENOENT) {
		*error = std::string("ctnetlink: ") + strerror(err);
		return false;
	}
	return true;
}

} // namespace nft
} // namespace portald
