/*
 * A connection of a test's own on a database file, as another service of the
 * firmware (the web server, the user manager) has: plain SQL, no table store.
 */
#ifndef TESTSUPPORT_RAW_DB_H
#define TESTSUPPORT_RAW_DB_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <iostream>
#include <string>
#include <vector>

namespace testsupport {

class RawDb {
public:
	explicit RawDb(const std::string &path)
	{
		EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
		sqlite3_busy_timeout(db_, 5000);
	}
	~RawDb() { sqlite3_close(db_); }
	RawDb(const RawDb &) = delete;
	RawDb &operator=(const RawDb &) = delete;

	/* How long a statement waits for another connection's lock (5 s at first). */
	void busy_timeout(int ms) { sqlite3_busy_timeout(db_, ms); }

	void exec(const std::string &sql) { EXPECT_TRUE(try_exec(sql)); }
	/* Runs SQL that may fail (logged); whether it succeeded. */
	bool try_exec(const std::string &sql)
	{
		char *err = nullptr;
		bool ok = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
		if (!ok)
			std::cerr << sql << ": " << (err ? err : "") << "\n";
		sqlite3_free(err);
		return ok;
	}
	/* Column 0 of every row of a query, as text. */
	std::vector<std::string> column(const std::string &sql)
	{
		std::vector<std::string> out;
		sqlite3_stmt *st = nullptr;
		EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
		while (st && sqlite3_step(st) == SQLITE_ROW) {
			const unsigned char *v = sqlite3_column_text(st, 0);
			out.push_back(v ? reinterpret_cast<const char *>(v) : "");
		}
		sqlite3_finalize(st);
		return out;
	}

private:
	sqlite3 *db_ = nullptr;
};

} // namespace testsupport

#endif
