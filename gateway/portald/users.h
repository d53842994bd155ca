/*
 * The module's authorised clients: found by address in constant time, since
 * a device holds thousands and every add and remove looks one up; listed in
 * the order they were first admitted, as the state dump shows them; and
 * indexed by the end of their pass, so that the clock's tick costs what
 * ends rather than what is held.
 */
#ifndef PORTALD_USERS_H
#define PORTALD_USERS_H

#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gateway/portald/enforcer.h"

namespace portald {

class Users {
public:
	using const_iterator = std::list<User>::const_iterator;

	Users() = default;
	Users(const Users &o) { *this = o; }
	Users &operator=(const Users &o);
	Users(Users &&) = default;
	Users &operator=(Users &&) = default;

	/* The client of `ip`, or null; valid until the next change. */
	const User *find(const std::string &ip) const;
	/* Replaces the client of the same address in its place, or appends it. */
	void put(const User &u);
	/* False when `ip` is not authorised. */
	bool erase(const std::string &ip);
	/* Removes and returns, in their order, the clients whose pass ended by `now`. */
	std::vector<User> take_expired(long now);
	void clear();

	size_t size() const { return order_.size(); }
	bool empty() const { return order_.empty(); }
	const_iterator begin() const { return order_.begin(); }
	const_iterator end() const { return order_.end(); }

private:
	/* the end of a pass, then the place in the order: a client's key in due_ */
	using Due = std::pair<long, unsigned long>;
	struct Slot {
		std::list<User>::iterator user;
		unsigned long place;
	};

	void index(const Slot &slot);
	void unindex(const Slot &slot);

	std::list<User> order_;
	std::unordered_map<std::string, Slot> by_ip_;
	/* the clients whose pass ends, soonest first */
	std::map<Due, std::list<User>::iterator> due_;
	unsigned long next_place_ = 0;
};

} // namespace portald

#endif
