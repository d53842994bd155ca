/*
 * The durable key-value stores behind cfm.h and apmib.h, for the C API and
 * the cfm tool.
 *
 * File format: UTF-8 text, one "KEY=VALUE" per line, keys sorted. In keys
 * and values a backslash, line feed, carriage return and '=' are written as
 * "\\", "\n", "\r" and "\="; a key starting with '#' as "\#". Lines starting
 * with '#' are comments. Any text value (anything but NUL) round-trips; the
 * key must not be empty.
 *
 * A commit takes an flock on "<store>.lock", rereads the file, applies only
 * the keys this process changed since its last commit, writes "<store>.tmp",
 * fsyncs it, renames it over the store and fsyncs the folder.
 *
 * Reads notice other processes' commits (and in-place rewrites) by the
 * file's inode, size, mtime and ctime, and reread the content while the
 * mtime is too recent to tell two writes apart. The file is looked at only
 * after an inotify watch on its folder saw something happen there, so a
 * read between changes costs no file system call but one read(). A file
 * that cannot be read leaves the last values in place and is tried again
 * on the next call.
 *
 * generation() tells a cache of values read from the store when to read
 * again, with no system call while nothing changed: it moves with this
 * process's own changes and reloads, and with every commit of any process
 * (see cfm_counter.h). A hand edit of the file, or the commits after its
 * folder was made anew, move it only once this process reads the store again.
 */
#ifndef PLATFORM_CFM_STORE_H
#define PLATFORM_CFM_STORE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cfm_counter.h"
#include "cfm_watch.h"

namespace cfm {

using Values = std::map<std::string, std::string>;

std::string escape(const std::string &text, bool is_key);
Values parse(const std::string &text);
std::string format(const Values &values);

class Store {
public:
	/* `file` is the firmware path of the store. */
	explicit Store(const char *file) : file_(file) {}
	Store(const Store &) = delete;
	Store &operator=(const Store &) = delete;

	bool get(const std::string &key, std::string *value);
	/* false for an empty key */
	bool set(const std::string &key, const std::string &value);
	bool unset(const std::string &key);
	Values list();
	/* false with a reason in `err` when the store could not be written */
	bool commit(std::string *err);
	/* Differs from the last call's whenever a read may give something new since. */
	uint64_t generation();

private:
	struct FileId {
		bool exists = false;
		dev_t dev = 0;
		ino_t ino = 0;
		off_t size = 0;
		timespec mtime{};
		timespec ctime{};
		bool operator==(const FileId &o) const;
	};

	static FileId id_of(const struct stat &st);
	static bool stamp_is_recent(const timespec &mtime);
	void follow_root_locked();
	void sync_locked();
	void reload_locked(const FileId &seen);
	bool write_locked(std::string *err);

	const char *file_;
	std::mutex mu_;
	std::string host_path_;
	std::string root_;	/* FW_ROOT as host_path_ was made from it */
	bool root_read_ = false;
	bool loaded_ = false;
	/* id_ cannot tell a rewrite within the same clock tick: reread on each call */
	bool racy_ = false;
	bool read_failed_ = false;
	bool linked_ = false;
	FolderWatch watch_;
	CommitCounter commits_;
	/* this process's own changes, reloads and device roots */
	uint64_t changes_ = 0;
	FileId id_;
	Values snapshot_;
	/* keys changed since the last commit; nullopt = removed */
	std::map<std::string, std::optional<std::string>> pending_;
};

Store &settings();
Store &defaults();
Store &factory();

/* The C API's conventions: copy_value as GetValueN, 0 / -1 for set and commit. */
int copy_value(Store &store, const char *key, char *buf, size_t size);
int set_value(Store &store, const char *key, const char *value);
int commit_store(Store &store);

} // namespace cfm

#endif
