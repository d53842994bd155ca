#include "database.h"

#include <filesystem>
#include <map>

#include "fw_root.h"
#include "prod_common_debug.h"
#include "schema.h"
#include "table.h"

namespace dbapi {

namespace {

constexpr int busy_timeout_ms = 5000;

/* Firmware path of a database name; "" when the name is unusable. */
std::string firmware_path(const std::string &db_name)
{
	if (!db_name.empty() && db_name[0] == '/')
		return db_name;
	if (db_name.empty() || db_name.find('/') != std::string::npos)
		return "";
	return "/cfg/db/" + db_name + ".db";
}

/* Files under the device's /var live in RAM: a sync per commit buys nothing there. */
bool in_ram(const std::string &fw)
{
	return fw.compare(0, 5, "/var/") == 0;
}

/* Each connection's page cache starts with a block of 20 pages, some 85 KiB written at
 * once, however small its file; pages are taken one by one as they are needed instead.
 * Only before SQLite's first use in the process: later, the default stays. */
void configure_sqlite()
{
	int rc = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
	if (rc != SQLITE_OK)
		prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "db", "page cache set-up kept: %s",
			   sqlite3_errstr(rc));
}

std::unique_ptr<Database> connect(const std::string &fw, const std::string &path)
{
	std::error_code ec;
	std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
	if (ec) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "cannot make folder of %s: %s",
			   path.c_str(), ec.message().c_str());
		return nullptr;
	}
	sqlite3 *conn = nullptr;
	int rc = sqlite3_open_v2(path.c_str(), &conn,
				 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
	if (rc != SQLITE_OK) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "cannot open %s: %s", path.c_str(),
			   conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
		sqlite3_close(conn);
		return nullptr;
	}
	auto db = std::make_unique<Database>(conn, path);
	sqlite3_busy_timeout(conn, busy_timeout_ms);
	std::lock_guard<std::recursive_mutex> guard(db->mutex());
	/* WAL for every file: other processes read while one writes. */
	if (!db->exec("PRAGMA journal_mode=WAL") ||
	    !db->exec(("PRAGMA cache_size=-" + std::to_string(page_cache_kib)).c_str()) ||
	    (in_ram(fw) && !db->exec("PRAGMA synchronous=OFF")))
		return nullptr;
	return db;
}

} // namespace

Database::Database(sqlite3 *conn, std::string path)
	: conn_(conn), path_(std::move(path))
{
}

Database::~Database()
{
	tables_.clear();
	sqlite3_close_v2(conn_);
}

bool Database::exec(const char *sql)
{
	if (sqlite3_exec(conn_, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
		return true;
	DB_LOG_ERROR(*this, sql);
	return false;
}

int Database::exec_nowait(const char *sql)
{
	sqlite3_busy_timeout(conn_, 0);
	int rc = sqlite3_exec(conn_, sql, nullptr, nullptr, nullptr);
	sqlite3_busy_timeout(conn_, busy_timeout_ms);
	return rc;
}

void Database::log_error(const char *func, int line, const char *what) const
{
	prod_debug(func, line, PROD_DBG_ERROR, "db", "%s: %s: %s (%d)", path_.c_str(), what,
		   sqlite3_errmsg(conn_), sqlite3_extended_errcode(conn_));
}

int Database::lock()
{
	mu_.lock();
	if (depth_ == 0 && !exec("BEGIN IMMEDIATE")) {
		mu_.unlock();
		return 0;
	}
	depth_++;
	owner_ = std::this_thread::get_id();
	return 1;
}

int Database::unlock()
{
	if (owner_ != std::this_thread::get_id()) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: unlock without lock",
			   path_.c_str());
		return 0;
	}
	int ok = 1;
	if (--depth_ == 0) {
		owner_ = std::thread::id();
		if (!exec("COMMIT")) {
			/* Never leave the transaction open for the next locker. */
			if (!sqlite3_get_autocommit(conn_))
				exec("ROLLBACK");
			ok = 0;
		}
	}
	mu_.unlock();
	return ok;
}

TableState *Database::table(const char *db_name, const char *name, const db_col_t *cols,
			    int col_num)
{
	std::lock_guard<std::recursive_mutex> guard(mu_);
	auto &state = tables_[TableKey(name, cols, col_num)];
	if (!state) {
		auto fresh = std::make_unique<TableState>(*this, db_name, name, cols, col_num);
		if (!ensure_schema(*fresh))
			return nullptr;
		state = std::move(fresh);
	}
	return state.get();
}

Database *open_database(const std::string &db_name)
{
	/* Never destroyed: threads that are still running at exit may be inside the store. */
	static std::mutex &registry_mu = *new std::mutex;
	static auto &registry = *new std::map<std::string, std::unique_ptr<Database>>;

	std::string fw = firmware_path(db_name);
	if (fw.empty()) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "bad database name \"%s\"",
			   db_name.c_str());
		return nullptr;
	}
	std::string path = fw_path(fw);
	std::lock_guard<std::mutex> guard(registry_mu);
	if (registry.empty())
		configure_sqlite();
	auto &db = registry[path];
	if (!db)
		db = connect(fw, path);
	return db.get();
}

} // namespace dbapi
