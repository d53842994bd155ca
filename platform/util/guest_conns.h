/*
 * A server's connections by guest (a key its caller makes: an IPv4 address,
 * an IPv6 guest's MAC), for its two caps: one guest
 * may hold only so many, and all together only as many as the process has
 * descriptors to spare. When a cap is reached, room is made by closing a
 * connection that waits for nothing, the oldest first: one whose last
 * answer is out and that only waits for its peer's close, then one that
 * has sent no byte yet, then one idle between requests; one that is busy
 * with a request is never taken. A guest at its own cap, or at the server's cap
 * holding its fair share or more, only ever gives up its own connections,
 * so a crowd that keeps reconnecting churns through its own and not
 * through a newcomer's. Bookkeeping only: the caller closes what it is
 * told to.
 */
#ifndef PLATFORM_UTIL_GUEST_CONNS_H
#define PLATFORM_UTIL_GUEST_CONNS_H

#include <sys/resource.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace fwutil {

/*
 * How many connections servers sharing this process may hold together:
 * the descriptor limit less `reserve` kept for the process's own files,
 * sockets and workers (half the limit when it is smaller than twice that).
 */
inline size_t descriptor_budget(size_t reserve)
{
	rlimit rl{};
	if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
		rl.rlim_cur = 1024;
	size_t limit = static_cast<size_t>(rl.rlim_cur);
	return limit > 2 * reserve ? limit - reserve : limit / 2;
}

/* Whether the peer of a socket has sent bytes the server has not read yet. */
inline bool unread_bytes(int fd)
{
	char byte;
	return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

/* `Conn` holds a `GuestConns<Conn>::Link` named `guest_link`. */
template <typename Conn> class GuestConns {
public:
	enum State { busy, silent, idle, done };

	struct Link {
		uint64_t addr = 0;
		State state = busy;
		bool counted = false;
		Conn *prev[2] = {}, *next[2] = {};	/* [0] the server's queue, [1] its guest's */
	};

	explicit GuestConns(size_t per_guest) : per_guest_(per_guest) {}
	GuestConns(const GuestConns &) = delete;
	GuestConns &operator=(const GuestConns &) = delete;

	size_t size() const { return total_; }
	size_t per_guest() const { return per_guest_; }

	/*
	 * Whether a new connection from `addr` may come in under `total_cap`;
	 * when one must go for it, that one is in `*victim` (else nullptr).
	 * `*guest_full` tells which cap was met, for the log. A silent one
	 * for which `spoke(conn)` finds bytes after all is counted busy and
	 * passed over.
	 */
	template <typename Spoke>
	bool room_for(uint64_t addr, size_t total_cap, Spoke spoke, Conn **victim, bool *guest_full)
	{
		for (;;) {
			bool room = room_for(addr, total_cap, victim, guest_full);
			if (!*victim || (*victim)->guest_link.state != silent || !spoke(*victim))
				return room;
			set_state(*victim, busy);
		}
	}

	/* The connection a cap would take first, nullptr when every one is busy; as room_for() for `spoke`. */
	template <typename Spoke> Conn *oldest(Spoke spoke)
	{
		for (;;) {
			Conn *c = all_.oldest();
			if (!c || c->guest_link.state != silent || !spoke(c))
				return c;
			set_state(c, busy);
		}
	}

	/* True the first time a guest is found at its cap, while it holds connections. */
	bool note_full(uint64_t addr)
	{
		auto g = guests_.find(addr);
		if (g == guests_.end() || g->second.noted)
			return false;
		g->second.noted = true;
		return true;
	}

	/* Counts `c` under `addr` as `state`. */
	void add(Conn *c, uint64_t addr, State state)
	{
		Link &l = c->guest_link;
		l.addr = addr;
		l.state = busy;
		l.counted = true;
		guests_[addr].conns++;
		total_++;
		set_state(c, state);
	}

	void remove(Conn *c)
	{
		Link &l = c->guest_link;
		if (!l.counted)
			return;
		set_state(c, busy);
		l.counted = false;
		total_--;
		auto g = guests_.find(l.addr);
		if (--g->second.conns == 0)
			guests_.erase(g);
	}

	void set_state(Conn *c, State state)
	{
		Link &l = c->guest_link;
		if (!l.counted || l.state == state)
			return;
		Guest &g = guests_.find(l.addr)->second;
		if (l.state != busy) {
			all_.queue(l.state).unlink(c, 0);
			g.queue(l.state).unlink(c, 1);
		}
		l.state = state;
		if (state != busy) {
			all_.queue(state).push(c, 0);
			g.queue(state).push(c, 1);
		}
	}

private:
	bool room_for(uint64_t addr, size_t total_cap, Conn **victim, bool *guest_full) const
	{
		*victim = nullptr;
		auto g = guests_.find(addr);
		size_t holds = g == guests_.end() ? 0 : g->second.conns;
		*guest_full = holds >= per_guest_;
		if (total_ < total_cap && !*guest_full)
			return true;
		bool own = *guest_full || (holds > 0 && holds >= total_cap / guests_.size());
		*victim = own ? g->second.oldest() : all_.oldest();
		return *victim != nullptr;
	}

	struct Queue {
		Conn *head = nullptr, *tail = nullptr;

		void push(Conn *c, int i)
		{
			Link &l = c->guest_link;
			l.prev[i] = tail;
			l.next[i] = nullptr;
			(tail ? tail->guest_link.next[i] : head) = c;
			tail = c;
		}
		void unlink(Conn *c, int i)
		{
			Link &l = c->guest_link;
			(l.prev[i] ? l.prev[i]->guest_link.next[i] : head) = l.next[i];
			(l.next[i] ? l.next[i]->guest_link.prev[i] : tail) = l.prev[i];
			l.prev[i] = l.next[i] = nullptr;
		}
	};

	/* The connections that wait for nothing, by state, oldest first. */
	struct Waiting {
		Queue closing, unheard, resting;

		Queue &queue(State s) { return s == done ? closing : s == silent ? unheard : resting; }
		Conn *oldest() const
		{
			return closing.head ? closing.head : unheard.head ? unheard.head : resting.head;
		}
	};

	struct Guest : Waiting {
		size_t conns = 0;
		bool noted = false;
	};

	size_t per_guest_;
	size_t total_ = 0;
	Waiting all_;
	std::unordered_map<uint64_t, Guest> guests_;
};

} // namespace fwutil

#endif
