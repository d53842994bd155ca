/*
 * Whether a line about one subject is due again. The lookups a guest's
 * every request makes trace why they found nothing; a guest that keeps
 * asking (a phone's probes, a flood on a kept-alive connection) would
 * write a line a request to the device's flash. Each subject is said once
 * per interval; a bounded set of subjects, forgotten all at once when
 * full, as a flood of new ones only says each once more.
 */
#ifndef LYCHGATE_REPEAT_LIMIT_H
#define LYCHGATE_REPEAT_LIMIT_H

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

class repeat_limit {
public:
	using clock = std::chrono::steady_clock;

	repeat_limit(clock::duration interval, size_t max_subjects) : interval_(interval), max_(max_subjects) {}

	bool due(const std::string &subject, clock::time_point now = clock::now())
	{
		auto it = said_.find(subject);
		if (it != said_.end()) {
			if (now - it->second < interval_)
				return false;
			it->second = now;
			return true;
		}
		if (said_.size() >= max_)
			said_.clear();
		said_.emplace(subject, now);
		return true;
	}

private:
	clock::duration interval_;
	size_t max_;
	std::unordered_map<std::string, clock::time_point> said_;
};

#endif
