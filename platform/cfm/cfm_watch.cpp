#include "cfm_watch.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace cfm {

namespace {

constexpr uint32_t folder_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
				   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
/* After these the watch tells nothing more. */
constexpr uint32_t watch_ends = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_Q_OVERFLOW;

/* A child made by fork() shares its parent's inotify queue: whoever reads an
 * event takes it from the other, so a child never uses a watch it inherited. */
std::atomic<unsigned> forks{0};

unsigned fork_generation()
{
	static bool hooked = [] {
		return pthread_atfork(nullptr, nullptr, [] { forks++; }) == 0;
	}();
	return hooked ? forks.load() : ~0u;
}

} // namespace

bool FolderWatch::arm(const std::string &folder)
{
	unsigned generation = fork_generation();
	if (fd_ >= 0 && folder == folder_ && generation == generation_)
		return true;
	drop();
	if (generation == ~0u)
		return false;
	int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (fd < 0)
		return false;
	if (inotify_add_watch(fd, folder.c_str(), folder_events | IN_ONLYDIR) < 0) {
		close(fd);
		return false;
	}
	fd_ = fd;
	generation_ = generation;
	folder_ = folder;
	return true;
}

bool FolderWatch::quiet()
{
	if (fd_ < 0 || forks.load() != generation_) {
		drop();
		return false;
	}
	alignas(inotify_event) char buf[4096];
	ssize_t n = read(fd_, buf, sizeof(buf));
	if (n < 0 && errno == EAGAIN)
		return true;
	/* Something happened (or the queue failed): drain it; drop the watch if it ended. */
	bool ended = n <= 0;
	while (n > 0) {
		for (char *p = buf; p < buf + n;) {
			const auto *ev = reinterpret_cast<const inotify_event *>(p);
			ended = ended || (ev->mask & watch_ends);
			p += sizeof(inotify_event) + ev->len;
		}
		n = read(fd_, buf, sizeof(buf));
	}
	if (ended || (n < 0 && errno != EAGAIN))
		drop();
	return false;
}

void FolderWatch::drop()
{
	if (fd_ >= 0)
		close(fd_);
	fd_ = -1;
	folder_.clear();
}

} // namespace cfm
