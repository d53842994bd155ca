#include "gateway/portald/users.h"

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
	return it == by_ip_.end() ? nullptr : &*it->second;
}

void Users::put(const User &u)
{
	auto it = by_ip_.find(u.ip);
	if (it != by_ip_.end()) {
		*it->second = u;
		return;
	}
	order_.push_back(u);
	by_ip_.emplace(u.ip, std::prev(order_.end()));
}

bool Users::erase(const std::string &ip)
{
	auto it = by_ip_.find(ip);
	if (it == by_ip_.end())
		return false;
	order_.erase(it->second);
	by_ip_.erase(it);
	return true;
}

std::vector<User> Users::take_expired(long now)
{
	std::vector<User> gone;
	for (auto it = order_.begin(); it != order_.end();) {
		if (it->expires_at && it->expires_at <= now) {
			by_ip_.erase(it->ip);
			gone.push_back(std::move(*it));
			it = order_.erase(it);
		} else {
			++it;
		}
	}
	return gone;
}

void Users::clear()
{
	order_.clear();
	by_ip_.clear();
}

} // namespace portald
