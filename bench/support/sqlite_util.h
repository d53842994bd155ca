/* The SQLite plumbing of the bench: connections, statements and file copies. */
#ifndef BENCH_SUPPORT_SQLITE_UTIL_H
#define BENCH_SUPPORT_SQLITE_UTIL_H

#include <sqlite3.h>

#include <memory>
#include <string>

using Db = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;

/* An existing database file, read-write; null (the error printed) when it cannot be opened. */
Db open_db(const std::string &path);
bool exec(sqlite3 *db, const char *sql);
/* The single integer `sql` yields; -1 on failure. */
long long query_int(sqlite3 *db, const char *sql);
/* A page-for-page copy of the database at `from`, as it is committed, to `to`. */
bool copy_db(const std::string &from, const std::string &to);

#endif
