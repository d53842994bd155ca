/*
 * Times two pieces of SQL work, each as a single transaction on a fresh connection. Opening,
 * attaching and preparing the delete come before the clock starts, and the clock is read only
 * after COMMIT, so its cost is part of the figure. The pass sends its statements through run,
 * which prepares, binds, steps and finalizes them, and an && chain stops at the first failure.
 */
#include "sql_reference.h"

#include <chrono>
#include <cstdio>

#include "sqlite_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool step_all(sqlite3 *db, sqlite3_stmt *st)
{
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		for (int c = 0; c < sqlite3_column_count(st); c++)
			sqlite3_column_bytes(st, c);	/* every value read, as a row of the cache */
	if (rc != SQLITE_DONE)
		fprintf(stderr, "scale_bench: %s\n", sqlite3_errmsg(db));
	return rc == SQLITE_DONE;
}

bool run(sqlite3 *db, const char *sql, int now)
{
	sqlite3_stmt *st = nullptr;
	if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
		fprintf(stderr, "scale_bench: %s: %s\n", sql, sqlite3_errmsg(db));
		return false;
	}
	// Two of the pass's statements hold no ?1 and take no binding.
	if (sqlite3_bind_parameter_count(st) > 0)
		sqlite3_bind_int(st, 1, now);
	bool ok = step_all(db, st);
	sqlite3_finalize(st);
	return ok;
}

} // namespace

double aggregate_pass_ms(const std::string &accounts_db, const std::string &online_db, int now)
{
	Db db = open_db(accounts_db);
	if (!db)
		return -1;
	sqlite3_stmt *attach = nullptr;
	// The path is bound, so quotes in it need no escaping. A failed prepare leaves attach null,
	// which the next test catches.
	sqlite3_prepare_v2(db.get(), "ATTACH ?1 AS mem", -1, &attach, nullptr);
	sqlite3_bind_text(attach, 1, online_db.c_str(), -1, SQLITE_TRANSIENT);
	bool attached = attach && sqlite3_step(attach) == SQLITE_DONE;
	sqlite3_finalize(attach);
	if (!attached)
		return -1;
	auto start = Clock::now();
	// Summing must precede stamping, or each difference would be 0. At now = 600, sessions last
	// checked at 540 and 570 add 60 + 30 = 90 seconds to their account. A period of 2 hours is
	// used up at 7200 seconds. After a failure, closing the connection rolls the transaction back.
	bool ok = exec(db.get(), "BEGIN") &&
		  run(db.get(),
		      "WITH used AS (SELECT \"user id\" AS account, sum(?1 - \"last check\") AS seconds "
		      "FROM mem.\"auth-online\" GROUP BY \"user id\") "
		      "UPDATE \"auth-account\" SET \"used time\" = \"used time\" + used.seconds FROM used "
		      "WHERE \"auth-account\".id = used.account AND \"period type\" = 2 AND used.seconds > 0",
		      now) &&
		  run(db.get(), "UPDATE mem.\"auth-online\" SET \"last check\" = ?1", now) &&
		  run(db.get(),
		      "SELECT id FROM \"auth-account\" WHERE \"on\" > 0 AND ((\"period type\" = 2 AND "
		      "CAST(\"period\" AS INTEGER) * 3600 <= \"used time\") OR "
		      "(\"period type\" = 3 AND \"period\" < date('now', 'localtime')))",
		      now) &&
		  run(db.get(), "SELECT * FROM \"auth-account\" WHERE \"on\" = 1", now) && exec(db.get(), "COMMIT");
	return ok ? ms_since(start) : -1;
}

double sql_kick_ms(const std::string &online_db, const std::string &intf)
{
	Db db = open_db(online_db);
	sqlite3_stmt *del = nullptr;
	if (!db || sqlite3_prepare_v2(db.get(), "DELETE FROM \"auth-online\" WHERE \"interface\" = ?1", -1, &del,
				      nullptr) != SQLITE_OK)
		return -1;
	sqlite3_bind_text(del, 1, intf.c_str(), -1, SQLITE_TRANSIENT);
	auto start = Clock::now();
	bool ok = exec(db.get(), "BEGIN") && sqlite3_step(del) == SQLITE_DONE;
	sqlite3_finalize(del);
	// exec stands first so that the transaction is ended even after a failed delete; the trailing
	// ok keeps a successful ROLLBACK from passing as a timing.
	ok = exec(db.get(), ok ? "COMMIT" : "ROLLBACK") && ok;
	return ok ? ms_since(start) : -1;
}
