/*
 * Reads the pairs seen within the aging time (the "active" set), and as
 * pair_of("", MAC) the MACs whose IPv6 was (set "active6"), on a
 * worker thread of its own, since a listing of a large set takes longer
 * than a control request may wait.
 */
#ifndef PORTALD_NFT_IDLE_WATCH_H
#define PORTALD_NFT_IDLE_WATCH_H

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "gateway/portald/nft/set_listing.h"

namespace portald {
namespace nft {

class IdleWatch {
public:
	/* Lists every `period_ms`; 0 lists nothing. */
	explicit IdleWatch(long period_ms);
	~IdleWatch();
	IdleWatch(const IdleWatch &) = delete;
	IdleWatch &operator=(const IdleWatch &) = delete;

	/*
	 * The latest listing not taken yet: true with the pairs, and in `mark`
	 * the value of note() at the moment the listing began.
	 */
	bool take(std::set<Pair> *pairs, unsigned long *mark);
	/* Counts a change; listings begun before it cannot show it. */
	unsigned long note();
	void set_period(long period_ms);

private:
	void run();

	long period_ms_;
	std::mutex mutex_;
	std::condition_variable wake_;
	bool stop_ = false, fresh_ = false;
	unsigned long changes_ = 0, result_mark_ = 0;
	std::set<Pair> result_;
	std::thread thread_;
};

} // namespace nft
} // namespace portald

#endif
