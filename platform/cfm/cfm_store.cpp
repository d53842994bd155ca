#include "cfm_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fw_root.h"
#include "platform/util/unique_fd.h"

namespace cfm {

namespace {

std::string errno_text(const std::string &what, const std::string &path)
{
	return what + " " + path + ": " + strerror(errno);
}

bool read_all(int fd, std::string *out)
{
	char buf[8192];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n == 0)
			return true;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		out->append(buf, n);
	}
}

} // namespace

bool Store::FileId::operator==(const FileId &o) const
{
	return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
	       mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
	       ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

/*
 * Whether a write after now could still get this same mtime: file times come
 * from a clock that moves in ticks (whole seconds on some file systems), so
 * two writes of equal size within one tick look alike to stat().
 */
bool Store::stamp_is_recent(const timespec &mtime)
{
	timespec now, tick;
	clock_gettime(CLOCK_REALTIME_COARSE, &now);
	if (mtime.tv_nsec == 0)
		tick = {1, 0};
	else if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0)
		tick = {0, 10000000};
	timespec end = {mtime.tv_sec + tick.tv_sec, mtime.tv_nsec + tick.tv_nsec};
	if (end.tv_nsec >= 1000000000) {
		end.tv_sec++;
		end.tv_nsec -= 1000000000;
	}
	return now.tv_sec < end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec < end.tv_nsec);
}

/*
 * A new device root is a new store. Nearly every call sees the root of the
 * last one, told apart by the environment's text alone: no path is built
 * for a settings read or a log line's level check.
 */
void Store::follow_root_locked()
{
	const char *env = getenv("FW_ROOT");
	if (root_read_ && root_ == (env ? env : ""))
		return;
	root_read_ = true;
	root_ = env ? env : "";
	std::string path = fw_path(std::string(file_));
	if (path == host_path_)
		return;
	host_path_ = path;
	loaded_ = false;
	snapshot_.clear();
	pending_.clear();
	watch_.drop();
	commits_.unmap();
	changes_++;
}

/*
 * Follows the device root and notices commits of other processes: a stat
 * whenever the folder's watch saw something happen (or there is no watch).
 */
void Store::sync_locked()
{
	follow_root_locked();
	if (loaded_ && !racy_ && !linked_ && watch_.quiet())
		return;
	/* armed before the stat, so a change after it is an event */
	if (!linked_)
		watch_.arm(std::filesystem::path(host_path_).parent_path().string());
	FileId seen;
	struct stat st;
	if (stat(host_path_.c_str(), &st) == 0)
		seen = id_of(st);
	else if (errno != ENOENT && errno != ENOTDIR)
		return;	/* keep the last values; asked again on the next call */
	/* a store that is a link changes where the folder's watch cannot see */
	linked_ = lstat(host_path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
	/* a lock file made anew counts the commits from now on: what it missed may have changed anything */
	if (commits_.moved()) {
		commits_.unmap();
		changes_++;
	}
	if (linked_)
		watch_.drop();
	/* while the file's stamp is recent, only its content tells a rewrite apart */
	if (!loaded_ || !(seen == id_) || racy_)
		reload_locked(seen);
}

void Store::reload_locked(const FileId &seen)
{
	if (!seen.exists) {
		loaded_ = true;
		racy_ = false;
		id_ = seen;
		changes_ += !snapshot_.empty();
		snapshot_.clear();
		return;
	}
	fwutil::unique_fd fd(open(host_path_.c_str(), O_RDONLY | O_CLOEXEC));
	std::string text;
	struct stat st;
	if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !read_all(fd.fd, &text)) {
		/* keep the last good values and try again on the next call; say so once */
		if (!read_failed_)
			fprintf(stderr, "cfm: %s\n", errno_text("cannot read", host_path_).c_str());
		read_failed_ = true;
		loaded_ = false;
		return;
	}
	read_failed_ = false;
	loaded_ = true;
	id_ = id_of(st);
	racy_ = stamp_is_recent(st.st_mtim);
	/* while the stamp is recent every read rereads: only a new content is a change */
	Values values = parse(text);
	changes_ += values != snapshot_;
	snapshot_ = std::move(values);
}

bool Store::get(const std::string &key, std::string *value)
{
	std::lock_guard<std::mutex> guard(mu_);
	sync_locked();
	auto p = pending_.find(key);
	if (p != pending_.end()) {
		if (!p->second)
			return false;
		*value = *p->second;
		return true;
	}
	auto s = snapshot_.find(key);
	if (s == snapshot_.end())
		return false;
	*value = s->second;
	return true;
}

bool Store::set(const std::string &key, const std::string &value)
{
	if (key.empty())
		return false;
	std::lock_guard<std::mutex> guard(mu_);
	/* a change needs nothing of the file: the commit merges it into what is there then */
	follow_root_locked();
	pending_[key] = value;
	changes_++;
	return true;
}

bool Store::unset(const std::string &key)
{
	if (key.empty())
		return false;
	std::lock_guard<std::mutex> guard(mu_);
	follow_root_locked();
	pending_[key] = std::nullopt;
	changes_++;
	return true;
}

Values Store::list()
{
	std::lock_guard<std::mutex> guard(mu_);
	sync_locked();
	Values all = snapshot_;
	for (const auto &kv : pending_) {
		if (kv.second)
			all[kv.first] = *kv.second;
		else
			all.erase(kv.first);
	}
	return all;
}

bool Store::commit(std::string *err)
{
	std::lock_guard<std::mutex> guard(mu_);
	/* write_locked() rereads the file under the lock anyway */
	follow_root_locked();
	if (pending_.empty())
		return true;
	return write_locked(err);
}

bool Store::write_locked(std::string *err)
{
	std::filesystem::path dir = std::filesystem::path(host_path_).parent_path();
	std::error_code ec;
	std::filesystem::create_directories(dir, ec);

	/* Other writers wait here, so each one merges into the file the last one left. */
	std::string lock_path = host_path_ + ".lock";
	fwutil::unique_fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
	if (lock.fd < 0) {
		*err = errno_text("cannot open", lock_path);
		return false;
	}
	while (flock(lock.fd, LOCK_EX) != 0) {
		if (errno != EINTR) {
			*err = errno_text("cannot lock", lock_path);
			return false;
		}
	}

	Values merged;
	{
		fwutil::unique_fd cur(open(host_path_.c_str(), O_RDONLY | O_CLOEXEC));
		std::string text;
		if (cur.fd < 0 && errno != ENOENT) {
			*err = errno_text("cannot open", host_path_);
			return false;
		}
		if (cur.fd >= 0 && !read_all(cur.fd, &text)) {
			*err = errno_text("cannot read", host_path_);
			return false;
		}
		merged = parse(text);
	}
	for (const auto &kv : pending_) {
		if (kv.second)
			merged[kv.first] = *kv.second;
		else
			merged.erase(kv.first);
	}

	/* A crash before the rename leaves the old store whole; the next commit truncates the temp file. */
	std::string tmp_path = host_path_ + ".tmp";
	{
		fwutil::unique_fd tmp(open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
		if (tmp.fd < 0) {
			*err = errno_text("cannot create", tmp_path);
			return false;
		}
		if (!fwutil::write_all(tmp.fd, format(merged)) || fsync(tmp.fd) != 0) {
			*err = errno_text("cannot write", tmp_path);
			unlink(tmp_path.c_str());
			return false;
		}
	}
	if (rename(tmp_path.c_str(), host_path_.c_str()) != 0) {
		*err = errno_text("cannot rename to", host_path_);
		unlink(tmp_path.c_str());
		return false;
	}
	/* without a counter the others' caches miss this commit: say so */
	if (commits_.map(lock_path))
		commits_.bump();
	else
		fprintf(stderr, "cfm: %s\n", errno_text("cannot map the commit count of", lock_path).c_str());
	fwutil::unique_fd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (dfd.fd < 0 || fsync(dfd.fd) != 0) {
		*err = errno_text("cannot sync", dir.string());
		return false;
	}

	pending_.clear();
	snapshot_ = std::move(merged);
	changes_++;
	struct stat st;
	if (stat(host_path_.c_str(), &st) == 0) {
		id_ = id_of(st);
		racy_ = stamp_is_recent(st.st_mtim);
	} else {
		loaded_ = false;
	}
	return true;
}

uint64_t Store::generation()
{
	std::lock_guard<std::mutex> guard(mu_);
	follow_root_locked();
	/* without the count no commit of another process could be seen: always anew */
	if (!commits_.mapped() && !commits_.map(host_path_ + ".lock"))
		return ++changes_ << 32;
	return changes_ << 32 | commits_.value();
}

Store::FileId Store::id_of(const struct stat &st)
{
	FileId id;
	id.exists = true;
	id.dev = st.st_dev;
	id.ino = st.st_ino;
	id.size = st.st_size;
	id.mtime = st.st_mtim;
	id.ctime = st.st_ctim;
	return id;
}

/* Never destroyed: threads that are never joined still read the settings (their log levels) at exit. */
Store &settings()
{
	static Store &store = *new Store("/cfg/settings.cfm");
	return store;
}

Store &defaults()
{
	static Store &store = *new Store("/cfg/default.cfm");
	return store;
}

Store &factory()
{
	static Store &store = *new Store("/cfg/factory.cfm");
	return store;
}

} // namespace cfm
