/*
 * Tells a store's reader, without touching the file system, that nothing in
 * the store's folder changed since it last looked: an inotify watch on the
 * folder, read without blocking. The kernel queues the event within the
 * writer's own rename or write, so a change is never missed by the next
 * read after it.
 */
#ifndef PLATFORM_CFM_WATCH_H
#define PLATFORM_CFM_WATCH_H

#include <string>

namespace cfm {

class FolderWatch {
public:
	FolderWatch() = default;
	~FolderWatch() { drop(); }
	FolderWatch(const FolderWatch &) = delete;
	FolderWatch &operator=(const FolderWatch &) = delete;

	/* Watches `folder` from now on, unless it already does; false when it cannot. */
	bool arm(const std::string &folder);
	/* True only while the watch holds and nothing happened in the folder since the last call. */
	bool quiet();
	void drop();

private:
	int fd_ = -1;
	unsigned generation_ = 0;	/* of fork()s, when armed */
	std::string folder_;
};

} // namespace cfm

#endif
