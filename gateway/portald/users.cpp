#include "gateway/portald/users.h"

#include <algorithm>

namespace portald {

Users &Users::operator=(const Users &o)
{
	if (this == &o)
		return *this;
	clear();
	for (const User &u : o.order_)
		put(u);
	return *this;
}

const User *Users::find(const std::string &ip) const
{
	auto it = by_ip_.find(ip);
	return it == by_ip_.end() ? nullptr : &*it->second.user;
}

void Users::index(const Slot &slot)
{
	if (slot.user->expires_at)
		due_.emplace(Due(slot.user->expires_at, slot.place), slot.user);
}

void Users::unindex(const Slot &slot)
{
	if (slot.user->expires_at)
		due_.erase(Due(slot.user->expires_at, slot.place));
}

void Users::put(const User &u)
{
	auto it = by_ip_.find(u.ip);
	if (it != by_ip_.end()) {
		unindex(it->second);
		*it->second.user = u;
		index(it->second);
		return;
	}
	order_.push_back(u);
	Slot slot = {std::prev(order_.end()), next_place_++};
	by_ip_.emplace(u.ip, slot);
	index(slot);
}

bool Users::erase(const std::string &ip)
{
	auto it = by_ip_.find(ip);
	if (it == by_ip_.end())
		return false;
	unindex(it->second);
	order_.erase(it->second.user);
	by_ip_.erase(it);
	return true;
}

std::vector<User> Users::take_expired(long now)
{
	/* those of one tick, put back in the order of admission */
	std::vector<std::pair<unsigned long, std::list<User>::iterator>> ended;
	auto last = due_.upper_bound(Due(now, ~0UL));
	for (auto it = due_.begin(); it != last; ++it)
		ended.emplace_back(it->first.second, it->second);
	due_.erase(due_.begin(), last);
	std::sort(ended.begin(), ended.end(),
		  [](const auto &a, const auto &b) { return a.first < b.first; });
	std::vector<User> gone;
	for (auto &e : ended) {
		by_ip_.erase(e.second->ip);
		gone.push_back(std::move(*e.second));
		order_.erase(e.second);
	}
	return gone;
}

void Users::clear()
{
	order_.clear();
	by_ip_.clear();
	due_.clear();
}

} // namespace portald
