/*
 * The store's state behind a db_table_t (its `db` member): the table's
 * columns, its connection and its prepared statements.
 */
#ifndef DBAPI_TABLE_STATE_H
#define DBAPI_TABLE_STATE_H

#include <sqlite3.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "database.h"
#include "dbapi_table.h"

namespace dbapi {

struct Column {
	std::string name;
	std::string quoted;
	db_col_type_t type;
	bool unique;
	int length;
};

/* Statements that do not depend on a column. */
enum Fixed { ADD, ADD_OR_REPLACE, GET, ALL, COUNT, SET, DEL, CLEAR, FIXED_NUM };
/* Statements of one column. */
enum ByColumn { FIND, FIND_ALL, COUNT_BY, SET_COL, INC_COL, DEL_BY, BY_COLUMN_NUM };

struct StmtFree {
	void operator()(sqlite3_stmt *st) const { sqlite3_finalize(st); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFree>;

/* Resets a statement and drops its bindings when the step is over. */
class StmtReset {
public:
	explicit StmtReset(sqlite3_stmt *st) : st_(st) {}
	~StmtReset()
	{
		sqlite3_reset(st_);
		sqlite3_clear_bindings(st_);
	}
	StmtReset(const StmtReset &) = delete;
	StmtReset &operator=(const StmtReset &) = delete;

private:
	sqlite3_stmt *st_;
};

class TableState {
public:
	TableState(Database &db, const char *db_name, const char *name, const db_col_t *cols,
		   int col_num);
	TableState(const TableState &) = delete;
	TableState &operator=(const TableState &) = delete;

	/* Whether this state serves exactly these arguments. */
	bool serves(const char *db_name, const char *name, const db_col_t *cols, int col_num) const;

	Database &db() const { return db_; }
	const std::string &name() const { return name_; }
	const std::string &quoted_name() const { return quoted_name_; }
	const std::vector<Column> &columns() const { return columns_; }

	/* Prepared on first use and kept; nullptr (logged) on failure. Caller holds db().mutex(). */
	sqlite3_stmt *statement(Fixed kind);
	/* `long_key`: the variant for a key longer than the column, which also matches it cut. */
	sqlite3_stmt *statement(ByColumn kind, int col, bool long_key = false);
	/* A statement of the caller's own text, not kept. */
	StmtPtr prepare(const std::string &sql);

private:
	sqlite3_stmt *prepare_kept(StmtPtr &slot, const std::string &sql);
	void index_column(int col);

	Database &db_;
	std::string db_name_;
	std::string name_;
	std::string quoted_name_;
	const db_col_t *cols_;
	std::vector<Column> columns_;
	std::array<StmtPtr, FIXED_NUM> fixed_;
	std::array<std::vector<StmtPtr>, BY_COLUMN_NUM> by_column_;
	std::array<std::vector<StmtPtr>, BY_COLUMN_NUM> by_long_key_;
	std::vector<bool> indexed_;	/* by column: has its index */
};

/* The state of an initialised handle. */
inline TableState *state_of(const db_table_t *t)
{
	return t ? static_cast<TableState *>(t->db) : nullptr;
}

} // namespace dbapi

#endif
