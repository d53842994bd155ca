#include "gateway/portald/nft/idle_watch.h"

#include <chrono>
#include <cstdio>

#include "gateway/portald/nft/session.h"

namespace portald {
namespace nft {

IdleWatch::IdleWatch(long period_ms) : period_ms_(period_ms), thread_(&IdleWatch::run, this) {}

IdleWatch::~IdleWatch()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stop_ = true;
	}
	wake_.notify_all();
	thread_.join();
}

bool IdleWatch::take(std::set<Pair> *pairs, unsigned long *mark)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!fresh_)
		return false;
	fresh_ = false;
	pairs->swap(result_);
	*mark = result_mark_;
	return true;
}

unsigned long IdleWatch::note()
{
	std::lock_guard<std::mutex> lock(mutex_);
	return ++changes_;
}

void IdleWatch::set_period(long period_ms)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		period_ms_ = period_ms;
		fresh_ = false;	/* a listing of the old period may show too little */
	}
	wake_.notify_all();
}

void IdleWatch::run()
{
	Session nft;
	std::unique_lock<std::mutex> lock(mutex_);
	while (!stop_) {
		if (period_ms_ > 0)
			wake_.wait_for(lock, std::chrono::milliseconds(period_ms_), [this] { return stop_; });
		else
			wake_.wait(lock, [this] { return stop_ || period_ms_ > 0; });
		if (stop_)
			break;
		if (period_ms_ <= 0)
			continue;
		unsigned long mark = changes_;
		lock.unlock();
		std::string json, error;
		std::set<Pair> pairs;
		std::vector<Element> elems;
		std::vector<std::string> macs;
		bool ok = nft.list_json("list set inet portal active", &json, &error) && parse_elements(json, &elems) &&
			  nft.list_json("list set bridge portal active6", &json, &error) && parse_keys(json, &macs);
		for (const Element &e : elems)
			pairs.insert(e.pair);
		for (const std::string &mac : macs)
			pairs.insert(pair_of("", mac));
		if (!ok) {
			printf("portald: cannot read the active set: %s\n", error.c_str());
			fflush(stdout);
		}
		lock.lock();
		if (ok) {
			result_ = std::move(pairs);
			result_mark_ = mark;
			fresh_ = true;
		}
	}
}

} // namespace nft
} // namespace portald
