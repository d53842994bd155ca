/*
 * db_table_init() and the operations of a handle. Each operation holds the
 * connection mutex for its whole run, so a fetched row or result is
 * complete before another thread touches the connection.
 */
#include <string.h>

#include "dbapi_table.h"
#include "prod_common_debug.h"
#include "rows.h"
#include "schema.h"
#include "table.h"

namespace dbapi {

TableState::TableState(Database &db, const char *db_name, const char *name,
		       const db_col_t *cols, int col_num)
	: db_(db), db_name_(db_name), name_(name), quoted_name_(quote_ident(name)), cols_(cols)
{
	for (int i = 0; i < col_num; i++)
		columns_.push_back({cols[i].name, quote_ident(cols[i].name), cols[i].type,
				    cols[i].is_unique != 0, cols[i].length});
	for (auto &v : by_column_)
		v.resize(col_num);
	for (auto &v : by_long_key_)
		v.resize(col_num);
	/* A unique column has SQLite's own index. */
	for (const Column &c : columns_)
		indexed_.push_back(c.unique);
}

bool TableState::serves(const char *db_name, const char *name, const db_col_t *cols,
			int col_num) const
{
	return cols == cols_ && col_num == static_cast<int>(columns_.size()) &&
	       db_name_ == db_name && name_ == name;
}

StmtPtr TableState::prepare(const std::string &sql)
{
	sqlite3_stmt *st = nullptr;
	const char *tail = nullptr;
	if (sqlite3_prepare_v2(db_.conn(), sql.c_str(), -1, &st, &tail) != SQLITE_OK) {
		DB_LOG_ERROR(db_, sql.c_str());
		return nullptr;
	}
	StmtPtr kept(st);
	/* One statement per text: a where or SET text cannot smuggle in a second one. */
	if (!st || (tail && *tail && strspn(tail, " \t\r\n;") != strlen(tail))) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: not one statement: %s",
			   name_.c_str(), sql.c_str());
		return nullptr;
	}
	return kept;
}

sqlite3_stmt *TableState::prepare_kept(StmtPtr &slot, const std::string &sql)
{
	sqlite3_stmt *st = nullptr;
	if (sqlite3_prepare_v3(db_.conn(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st,
			       nullptr) != SQLITE_OK) {
		DB_LOG_ERROR(db_, sql.c_str());
		return nullptr;
	}
	slot.reset(st);
	return st;
}

sqlite3_stmt *TableState::statement(Fixed kind)
{
	StmtPtr &slot = fixed_[kind];
	return slot ? slot.get() : prepare_kept(slot, fixed_sql(*this, kind));
}

/* An index costs every insert and delete a b-tree more, so a column gets one when this
 * process first looks rows up by it. Another process's write transaction holds off its
 * creation; the lookup then goes on without it, rather than wait for the lock, and the
 * next one tries again. */
void TableState::index_column(int col)
{
	if (indexed_[col])
		return;
	int rc = db_.exec_nowait(index_sql(*this, col).c_str());
	if (rc != SQLITE_OK) {
		prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "db", "%s: no index on \"%s\" yet: %s",
			   name_.c_str(), columns_[col].name.c_str(), sqlite3_errstr(rc));
		return;
	}
	/* Made inside lock(), it is the transaction's until that commits. */
	indexed_[col] = sqlite3_get_autocommit(db_.conn()) != 0;
}

sqlite3_stmt *TableState::statement(ByColumn kind, int col, bool long_key)
{
	if (col < 0 || col >= static_cast<int>(columns_.size())) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: no column %d", name_.c_str(),
			   col);
		return nullptr;
	}
	if (kind != SET_COL && kind != INC_COL)
		index_column(col);
	StmtPtr &slot = (long_key ? by_long_key_ : by_column_)[kind][col];
	return slot ? slot.get() : prepare_kept(slot, column_sql(*this, kind, col, long_key));
}

namespace {

/* Binds a value of column `col` at `at`. A string is cut to the column's length unless
 * it is `whole`: text the store read, written back as it was. */
bool bind_value(sqlite3_stmt *st, int at, const Column &col, const db_val_t &v, bool whole = false)
{
	switch (col.type) {
	case DB_COL_INT:
		return sqlite3_bind_int(st, at, v.i) == SQLITE_OK;
	case DB_COL_BIGINT:
		return sqlite3_bind_int64(st, at, v.l) == SQLITE_OK;
	case DB_COL_FLOAT:
		return sqlite3_bind_double(st, at, v.f) == SQLITE_OK;
	case DB_COL_DOUBLE:
		return sqlite3_bind_double(st, at, v.d) == SQLITE_OK;
	case DB_COL_STR:
		break;
	}
	const char *s = v.s ? v.s : "";
	size_t n = whole ? strlen(s) : fit_length(s, strlen(s), col.length);
	/* Bindings are cleared before the operation returns, so the caller's text may stay
	 * where it is; SQLite copies it into the file. */
	return sqlite3_bind_text(st, at, s, static_cast<int>(n), SQLITE_STATIC) == SQLITE_OK;
}

bool bind_values(TableState &t, sqlite3_stmt *st, const db_val_t *values, const bool *whole = nullptr)
{
	const auto &cols = t.columns();
	for (size_t i = 0; i < cols.size(); i++) {
		if (!bind_value(st, static_cast<int>(i) + 1, cols[i], values[i], whole && whole[i])) {
			DB_LOG_ERROR(t.db(), "bind");
			return false;
		}
	}
	return true;
}

/* Whether a key is a string longer than its column. */
bool long_key(const Column &col, const db_val_t &val)
{
	if (col.type != DB_COL_STR || !val.s)
		return false;
	size_t n = strlen(val.s);
	return fit_length(val.s, n, col.length) < n;
}

/* A key matches the rows that hold it as given; a long one also those that hold it cut
 * to the column's length, the form in which the store wrote it. */
sqlite3_stmt *key_statement(TableState &t, ByColumn kind, int col, const db_val_t &val)
{
	bool cut = col >= 0 && col < static_cast<int>(t.columns().size()) && long_key(t.columns()[col], val);
	return t.statement(kind, col, cut);
}

bool bind_key(TableState &t, sqlite3_stmt *st, int col, const db_val_t &val)
{
	const Column &c = t.columns()[col];
	if (bind_value(st, 1, c, val, true) && (!long_key(c, val) || bind_value(st, 2, c, val)))
		return true;
	DB_LOG_ERROR(t.db(), "bind");
	return false;
}

bool bind_id(TableState &t, sqlite3_stmt *st, int at, int id)
{
	if (sqlite3_bind_int(st, at, id) == SQLITE_OK)
		return true;
	DB_LOG_ERROR(t.db(), "bind");
	return false;
}

/* Runs `op` on the handle's state under its connection mutex; `fail` when there is no
 * state or the op throws (out of memory). */
template <typename R, typename Op>
R run(db_table_t *t, R fail, const char *func, Op op)
{
	TableState *s = state_of(t);
	if (!s) {
		prod_debug(func, __LINE__, PROD_DBG_ERROR, "db", "table not initialised");
		return fail;
	}
	try {
		std::lock_guard<std::recursive_mutex> guard(s->db().mutex());
		return op(*s);
	} catch (const std::exception &e) {
		prod_debug(func, __LINE__, PROD_DBG_ERROR, "db", "%s: %s", s->name().c_str(), e.what());
	} catch (...) {
		prod_debug(func, __LINE__, PROD_DBG_ERROR, "db", "%s: failed", s->name().c_str());
	}
	return fail;
}

/* Steps a statement that changes rows; the number of rows changed, -1 on failure. */
int step_change(TableState &t, sqlite3_stmt *st)
{
	if (sqlite3_step(st) != SQLITE_DONE) {
		DB_LOG_ERROR(t.db(), t.name().c_str());
		return -1;
	}
	return sqlite3_changes(t.db().conn());
}

/* Steps an insert that returns the row id; 0 on failure. */
int step_insert(TableState &t, sqlite3_stmt *st)
{
	if (sqlite3_step(st) != SQLITE_ROW) {
		DB_LOG_ERROR(t.db(), t.name().c_str());
		return 0;
	}
	int id = sqlite3_column_int(st, 0);
	/* Finish the statement so the insert is complete before the answer. */
	if (sqlite3_step(st) != SQLITE_DONE) {
		DB_LOG_ERROR(t.db(), t.name().c_str());
		return 0;
	}
	return id;
}

/* The single-integer answer of a count; -1 on failure. */
int step_count(TableState &t, sqlite3_stmt *st)
{
	if (sqlite3_step(st) != SQLITE_ROW) {
		DB_LOG_ERROR(t.db(), t.name().c_str());
		return -1;
	}
	return sqlite3_column_int(st, 0);
}

db_row_t *step_row(TableState &t, sqlite3_stmt *st)
{
	int rc = sqlite3_step(st);
	if (rc == SQLITE_DONE)
		return nullptr;
	if (rc != SQLITE_ROW) {
		DB_LOG_ERROR(t.db(), t.name().c_str());
		return nullptr;
	}
	db_row_t *row = read_row(st, t.columns());
	if (!row)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: out of memory",
			   t.name().c_str());
	return row;
}

int insert(db_table_t *t, db_val_t *values, Fixed kind)
{
	return run(t, 0, __func__, [&](TableState &s) {
		sqlite3_stmt *st = values ? s.statement(kind) : nullptr;
		if (!st)
			return 0;
		StmtReset reset(st);
		return bind_values(s, st, values) ? step_insert(s, st) : 0;
	});
}

int tb_add(db_table_t *t, db_val_t *values) { return insert(t, values, ADD); }

int tb_add_or_replace(db_table_t *t, db_val_t *values) { return insert(t, values, ADD_OR_REPLACE); }

db_row_t *tb_get(db_table_t *t, int id)
{
	return run<db_row_t *>(t, nullptr, __func__, [&](TableState &s) -> db_row_t * {
		sqlite3_stmt *st = s.statement(GET);
		if (!st)
			return nullptr;
		StmtReset reset(st);
		return bind_id(s, st, 1, id) ? step_row(s, st) : nullptr;
	});
}

db_row_t *tb_find(db_table_t *t, int col, db_val_t val)
{
	return run<db_row_t *>(t, nullptr, __func__, [&](TableState &s) -> db_row_t * {
		sqlite3_stmt *st = key_statement(s, FIND, col, val);
		if (!st)
			return nullptr;
		StmtReset reset(st);
		return bind_key(s, st, col, val) ? step_row(s, st) : nullptr;
	});
}

/* Results start zeroed so that a 0 answer leaves nothing to free. */
int result_from(TableState &s, sqlite3_stmt *st, db_result_t *res)
{
	if (!res)
		return 0;
	memset(res, 0, sizeof(*res));
	return st ? fill_result(s, st, res) : 0;
}

int tb_find_all(db_table_t *t, int col, db_val_t val, db_result_t *res)
{
	return run(t, 0, __func__, [&](TableState &s) {
		sqlite3_stmt *st = key_statement(s, FIND_ALL, col, val);
		if (!st)
			return result_from(s, nullptr, res);
		StmtReset reset(st);
		return bind_key(s, st, col, val) ? result_from(s, st, res) : 0;
	});
}

int tb_all(db_table_t *t, db_result_t *res)
{
	return run(t, 0, __func__, [&](TableState &s) {
		sqlite3_stmt *st = s.statement(ALL);
		if (!st)
			return 0;
		StmtReset reset(st);
		return result_from(s, st, res);
	});
}

int tb_select(db_table_t *t, const char *where, int, int, int, db_result_t *res)
{
	return run(t, 0, __func__, [&](TableState &s) {
		std::string sql = select_sql(s);
		if (where && *where)
			sql += std::string(" WHERE ") + where;
		sql += std::string(" ORDER BY ") + quote_ident(id_column);
		StmtPtr st = s.prepare(sql);
		return result_from(s, st.get(), res);
	});
}

int tb_count(db_table_t *t)
{
	return run(t, 0, __func__, [&](TableState &s) {
		sqlite3_stmt *st = s.statement(COUNT);
		if (!st)
			return 0;
		StmtReset reset(st);
		int n = step_count(s, st);
		return n < 0 ? 0 : n;
	});
}

int tb_count_by(db_table_t *t, int col, db_val_t val)
{
	return run(t, 0, __func__, [&](TableState &s) {
		sqlite3_stmt *st = key_statement(s, COUNT_BY, col, val);
		if (!st)
			return 0;
		StmtReset reset(st);
		int n = bind_key(s, st, col, val) ? step_count(s, st) : -1;
		return n < 0 ? 0 : n;
	});
}

/* Marks the string values of `row` that still point at the text the store read into
 * it. The texts lie one after the other in the row's block, in column order. */
void mark_as_read(const db_row_t &row, const std::vector<Column> &cols, bool *whole)
{
	if (!row.data)
		return;
	const char *p = row.data;
	for (size_t i = 0; i < cols.size(); i++) {
		if (cols[i].type != DB_COL_STR)
			continue;
		whole[i] = row.values[i].s == p;
		p += strlen(p) + 1;
	}
}

/* Writes every column of row `id`; the strings of `fetched` that are still as read go back
 * unchanged. */
int write_row(db_table_t *t, int id, const db_val_t *values, const db_row_t *fetched, const char *func)
{
	return run(t, 0, func, [&](TableState &s) {
		/* A fetched row holds values for its own columns only: one with fewer would be
		 * read past its end. */
		if (fetched && fetched->col_num != static_cast<int>(s.columns().size())) {
			prod_debug(func, __LINE__, PROD_DBG_ERROR, "db", "%s: row of %d columns, not %zu",
				   s.name().c_str(), fetched->col_num, s.columns().size());
			return 0;
		}
		sqlite3_stmt *st = values ? s.statement(SET) : nullptr;
		if (!st)
			return 0;
		StmtReset reset(st);
		bool whole[DB_MAX_COLS] = {};
		if (fetched)
			mark_as_read(*fetched, s.columns(), whole);
		int at = static_cast<int>(s.columns().size()) + 1;
		if (!bind_values(s, st, values, whole) || !bind_id(s, st, at, id))
			return 0;
		return step_change(s, st) > 0 ? 1 : 0;
	});
}

int tb_set(db_table_t *t, int id, db_val_t *values) { return write_row(t, id, values, nullptr, __func__); }

int tb_update_row(db_table_t *t, db_row_t *row)
{
	return row ? write_row(t, row->id, row->values, row, __func__) : 0;
}

/* Runs a one-column change of row `id` (SET_COL or INC_COL) with `val`. */
int change_col(db_table_t *t, int id, int col, const db_val_t &val, ByColumn kind, const char *func)
{
	return run(t, 0, func, [&](TableState &s) {
		sqlite3_stmt *st = s.statement(kind, col);
		if (!st)
			return 0;
		if (kind == INC_COL && s.columns()[col].type == DB_COL_STR) {
			prod_debug(func, __LINE__, PROD_DBG_ERROR, "db", "%s: column %d holds no number",
				   s.name().c_str(), col);
			return 0;
		}
		StmtReset reset(st);
		if (!bind_value(st, 1, s.columns()[col], val)) {
			DB_LOG_ERROR(s.db(), "bind");
			return 0;
		}
		if (!bind_id(s, st, 2, id))
			return 0;
		return step_change(s, st) > 0 ? 1 : 0;
	});
}

int tb_set_col(db_table_t *t, int id, int col, db_val_t val)
{
	return change_col(t, id, col, val, SET_COL, __func__);
}

int tb_inc_col(db_table_t *t, int id, int col, db_val_t delta)
{
	return change_col(t, id, col, delta, INC_COL, __func__);
}

int tb_update(db_table_t *t, const char *set, const char *where)
{
	return run(t, 0, __func__, [&](TableState &s) {
		if (!set || !*set) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: empty SET text",
				   s.name().c_str());
			return 0;
		}
		std::string sql = "UPDATE " + s.quoted_name() + " SET " + set;
		if (where && *where)
			sql += std::string(" WHERE ") + where;
		StmtPtr st = s.prepare(sql);
		return st && step_change(s, st.get()) >= 0 ? 1 : 0;
	});
}

int tb_del(db_table_t *t, int id)
{
	return run(t, 0, __func__, [&](TableState &s) {
		sqlite3_stmt *st = s.statement(DEL);
		if (!st)
			return 0;
		StmtReset reset(st);
		return bind_id(s, st, 1, id) && step_change(s, st) > 0 ? 1 : 0;
	});
}

int tb_del_by(db_table_t *t, int col, db_val_t val)
{
	return run(t, 0, __func__, [&](TableState &s) {
		sqlite3_stmt *st = key_statement(s, DEL_BY, col, val);
		if (!st)
			return 0;
		StmtReset reset(st);
		return bind_key(s, st, col, val) && step_change(s, st) >= 0 ? 1 : 0;
	});
}

int tb_clear(db_table_t *t)
{
	return run(t, 0, __func__, [&](TableState &s) {
		sqlite3_stmt *st = s.statement(CLEAR);
		if (!st)
			return 0;
		StmtReset reset(st);
		return step_change(s, st) >= 0 ? 1 : 0;
	});
}

int tb_lock(db_table_t *t)
{
	TableState *s = state_of(t);
	return s ? s->db().lock() : 0;
}

int tb_unlock(db_table_t *t)
{
	TableState *s = state_of(t);
	return s ? s->db().unlock() : 0;
}

bool valid_columns(const char *name, const db_col_t *cols, int col_num)
{
	if (!cols || col_num <= 0 || col_num > DB_MAX_COLS) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: bad column count %d", name,
			   col_num);
		return false;
	}
	for (int i = 0; i < col_num; i++) {
		if (cols[i].index != i || !cols[i].name || !*cols[i].name || static_cast<int>(cols[i].type) < DB_COL_INT ||
		    static_cast<int>(cols[i].type) > DB_COL_STR) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: bad column %d", name, i);
			return false;
		}
	}
	return true;
}

void fill_handle(db_table_t *t, const char *db_name, const char *name, const db_col_t *cols,
		 int col_num, TableState *state)
{
	t->name = name;
	t->db_name = db_name;
	t->db = state;
	t->cols = cols;
	t->col_num = col_num;
	t->add = tb_add;
	t->add_or_replace = tb_add_or_replace;
	t->get = tb_get;
	t->find = tb_find;
	t->find_all = tb_find_all;
	t->all = tb_all;
	t->select = tb_select;
	t->count = tb_count;
	t->count_by = tb_count_by;
	t->set = tb_set;
	t->set_col = tb_set_col;
	t->inc_col = tb_inc_col;
	t->update_row = tb_update_row;
	t->update = tb_update;
	t->del = tb_del;
	t->del_by = tb_del_by;
	t->clear = tb_clear;
	t->lock = tb_lock;
	t->unlock = tb_unlock;
	t->inited = 1;
}

/* Guards the handles' `db` and `inited` members; never held while a connection mutex is
 * taken, so a thread inside lock() may call db_table_init. */
std::mutex handles_mu;

int init_table(const char *db_name, db_table_t *t, const char *name, const db_col_t *cols,
	       int col_num)
{
	if (!t || !db_name || !name || !*name) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "bad table arguments");
		return 0;
	}
	{
		std::lock_guard<std::mutex> guard(handles_mu);
		TableState *s = t->inited ? state_of(t) : nullptr;
		if (s && s->serves(db_name, name, cols, col_num))
			return 1;
	}
	if (!valid_columns(name, cols, col_num))
		return 0;
	Database *db = open_database(db_name);
	TableState *state = db ? db->table(db_name, name, cols, col_num) : nullptr;
	if (!state)
		return 0;
	std::lock_guard<std::mutex> guard(handles_mu);
	fill_handle(t, db_name, name, cols, col_num, state);
	return 1;
}

} // namespace

} // namespace dbapi

extern "C" int db_table_init(const char *db_name, db_table_t *t, const char *name,
			     const db_col_t *cols, int col_num)
{
	try {
		return dbapi::init_table(db_name, t, name, cols, col_num);
	} catch (const std::exception &e) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: %s", name ? name : "",
			   e.what());
		return 0;
	}
}
