/*
 * The commits of one store by every process, counted in a word at the start
 * of the store's lock file that each process maps: a reader learns that
 * another process committed without a system call. Every commit adds one
 * while it holds the lock, after its rename, so whoever sees the new count
 * reads the new file. The lock file is never truncated while the store is in
 * use; one made anew (the folder removed and made again) is mapped once a
 * reader notices it has moved.
 */
#ifndef PLATFORM_CFM_COUNTER_H
#define PLATFORM_CFM_COUNTER_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace cfm {

class CommitCounter {
public:
	CommitCounter() = default;
	~CommitCounter() { unmap(); }
	CommitCounter(const CommitCounter &) = delete;
	CommitCounter &operator=(const CommitCounter &) = delete;

	/* Maps the counter of lock file `path` (made when missing), unless it already does; false when it cannot. */
	bool map(const std::string &path);
	bool mapped() const { return word_ != nullptr; }
	/* 0 while not mapped. */
	uint32_t value() const;
	/* Counts one commit; the caller holds the store's lock. */
	void bump();
	/* Whether the mapped file is no longer the one at its path (one stat). */
	bool moved() const;
	void unmap();

private:
	uint32_t *word_ = nullptr;
	std::string path_;
	dev_t dev_ = 0;
	ino_t ino_ = 0;
};

} // namespace cfm

#endif
