#include "cfm_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/util/unique_fd.h"

namespace cfm {

bool CommitCounter::map(const std::string &path)
{
	if (word_ && path == path_)
		return true;
	unmap();
	fwutil::unique_fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
	struct stat st;
	if (fd.fd < 0 || fstat(fd.fd, &st) != 0)
		return false;
	/* A lock file of an older commit is empty: a word of zero is no count yet.
	 * The word's block is allocated now, not by the first touch of the mapping:
	 * on a full file system that touch would be a SIGBUS, this is an error. */
	int err = posix_fallocate(fd.fd, 0, sizeof(uint32_t));
	if (err != 0) {
		errno = err;	/* for the caller's message */
		return false;
	}
	void *p = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
	if (p == MAP_FAILED)
		return false;
	word_ = static_cast<uint32_t *>(p);
	path_ = path;
	dev_ = st.st_dev;
	ino_ = st.st_ino;
	return true;
}

bool CommitCounter::moved() const
{
	struct stat st;
	return word_ && (stat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_);
}

uint32_t CommitCounter::value() const
{
	return word_ ? __atomic_load_n(word_, __ATOMIC_ACQUIRE) : 0;
}

void CommitCounter::bump()
{
	if (word_)
		__atomic_add_fetch(word_, 1, __ATOMIC_RELEASE);
}

void CommitCounter::unmap()
{
	if (word_)
		munmap(word_, sizeof(uint32_t));
	word_ = nullptr;
	path_.clear();
}

} // namespace cfm
