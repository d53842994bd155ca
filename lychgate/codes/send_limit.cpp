#include "lychgate/codes/send_limit.h"

#include "cfm.h"
#include "cfm_keys.h"

namespace {

constexpr int kMaxCap = 100000;

int cap_setting(const char *key)
{
	int v = prod_cfm_get_int_val(key);
	return v >= 1 && v <= kMaxCap ? v : cfm_key_default_int(key);
}

// Drops the times that fell out of the window ending at `now`.
void expire(std::deque<long> &times, long now, long window)
{
	while (!times.empty() && times.front() <= now - window)
		times.pop_front();
}

} // namespace

send_caps_t send_caps_from(const char *address_key, const char *device_key)
{
	return send_caps_t{cap_setting(address_key), cap_setting(device_key)};
}

// Addresses not seen for an hour go, once a minute, so the map holds no more
// than the last hour's sends.
void send_limiter::forget_before(long now)
{
	if (now - swept_ < SEND_LIMIT_MINUTE)
		return;
	swept_ = now;
	for (auto it = by_address_.begin(); it != by_address_.end();) {
		expire(it->second, now, SEND_LIMIT_HOUR);
		it = it->second.empty() ? by_address_.erase(it) : std::next(it);
	}
}

send_verdict_t send_limiter::take(const std::string &address, long now, const send_caps_t &caps)
{
	std::lock_guard<std::mutex> guard(lock_);
	forget_before(now);
	expire(device_, now, SEND_LIMIT_MINUTE);
	std::deque<long> &sent = by_address_[address];
	expire(sent, now, SEND_LIMIT_HOUR);
	if (sent.size() >= static_cast<size_t>(caps.per_address_hour))
		return SEND_ADDRESS_CAPPED;
	if (device_.size() >= static_cast<size_t>(caps.per_device_minute)) {
		if (sent.empty())
			by_address_.erase(address);
		return SEND_DEVICE_CAPPED;
	}
	sent.push_back(now);
	device_.push_back(now);
	return SEND_ALLOWED;
}
