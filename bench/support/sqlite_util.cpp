/*
 * Wraps SQLite calls so that a failure is printed to stderr and returned as null, false or -1,
 * with handles and statements released on those paths too.
 */
#include "sqlite_util.h"

#include <cstdio>

Db open_db(const std::string &path)
{
	sqlite3 *db = nullptr;
	int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
	// SQLite usually hands back a handle even when opening fails, so it is owned before rc is
	// tested.
	Db out(db, sqlite3_close);
	if (rc != SQLITE_OK) {
		fprintf(stderr, "bench: cannot open %s\n", path.c_str());
		return Db(nullptr, sqlite3_close);
	}
	sqlite3_busy_timeout(db, 5000);
	return out;
}

bool exec(sqlite3 *db, const char *sql)
{
	char *err = nullptr;
	bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK;
	if (!ok)
		fprintf(stderr, "bench: %s: %s\n", sql, err ? err : "");
	sqlite3_free(err);
	return ok;
}

long long query_int(sqlite3 *db, const char *sql)
{
	sqlite3_stmt *st = nullptr;
	long long n = -1;
	// A query without a row counts as a failure; a stored -1 looks the same to the caller.
	if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
		n = sqlite3_column_int64(st, 0);
	else
		fprintf(stderr, "bench: %s: %s\n", sql, sqlite3_errmsg(db));
	sqlite3_finalize(st);
	return n;
}

bool copy_db(const std::string &from, const std::string &to)
{
	sqlite3 *src = nullptr, *dst = nullptr;
	bool ok = sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
		  sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
	if (ok) {
		sqlite3_busy_timeout(src, 5000);
		sqlite3_backup *b = sqlite3_backup_init(dst, "main", src, "main");
		ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
		// Finishing comes before && ok because the backup must be released even after a failed
		// step; a null backup is accepted.
		ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
	}
	if (!ok)
		fprintf(stderr, "bench: copying %s to %s: %s\n", from.c_str(), to.c_str(),
			dst ? sqlite3_errmsg(dst) : "cannot open");
	sqlite3_close(src);
	sqlite3_close(dst);
	return ok;
}
