/*
 * One SQLite connection per database file per process, shared by every
 * table of that file. The connection mutex serialises all use of the
 * connection; lock() keeps it and a write transaction across calls.
 * Connections and table states live as long as the process: handles are
 * never torn down, and threads are never joined before exit. SQLite's file
 * locks do not survive fork(): a child must exec before it uses the store.
 */
#ifndef DBAPI_DATABASE_H
#define DBAPI_DATABASE_H

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "dbapi_table.h"

namespace dbapi {

class TableState;

/* Page cache per connection, KiB: holds the b-tree interior pages and the hot leaves of
 * tables of some 10,000 rows; the file itself stays in the kernel's page cache. */
constexpr int page_cache_kib = 512;

class Database {
public:
	Database(sqlite3 *conn, std::string path);
	~Database();
	Database(const Database &) = delete;
	Database &operator=(const Database &) = delete;

	sqlite3 *conn() const { return conn_; }
	const std::string &path() const { return path_; }
	std::recursive_mutex &mutex() { return mu_; }
	/* The WAL index's first region, once the connection mapped it; it stays until the close. Caller holds mutex(). */
	volatile void *&wal_index() { return wal_index_; }
	/* Runs SQL without results; logs and answers false on failure. Caller holds mutex(). */
	bool exec(const char *sql);
	/* Runs SQL without waiting for another process's write lock; SQLite's answer, not
	 * logged. Caller holds mutex(). */
	int exec_nowait(const char *sql);
	/* Logs the connection's last error for `what`. */
	void log_error(const char *func, int line, const char *what) const;

	int lock();
	int unlock();

	/* The state of table `name` with these columns, shared by every handle on it;
	 * created with its schema on first use. nullptr (logged) on failure. */
	TableState *table(const char *db_name, const char *name, const db_col_t *cols, int col_num);

private:
	using TableKey = std::tuple<std::string, const db_col_t *, int>;

	sqlite3 *conn_;
	std::string path_;
	std::recursive_mutex mu_;
	std::atomic<std::thread::id> owner_{};
	int depth_ = 0;		/* lock() levels of owner_, guarded by mu_ */
	std::map<TableKey, std::unique_ptr<TableState>> tables_;	/* guarded by mu_ */
	volatile void *wal_index_ = nullptr;	/* guarded by mu_ */
};

/* The connection for database name `db_name`, opened on first use; nullptr on failure. */
Database *open_database(const std::string &db_name);

} // namespace dbapi

#define DB_LOG_ERROR(db, what) (db).log_error(__func__, __LINE__, (what))

#endif
