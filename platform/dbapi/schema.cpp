/*
 * Builds the SQL text for a table's statements out of its column list, and creates or checks the
 * table itself. TableState prepares the texts from fixed_sql() and column_sql() on first use and
 * keeps the statements, while select_sql() also starts the queries that end in a caller's own
 * condition. Parameter numbers chosen here must agree with the binding code in table.cpp, which
 * binds values in column order.
 */
#include "schema.h"

#include <set>

#include "prod_common_debug.h"

namespace dbapi {

namespace {

// SQLite's INTEGER holds up to 64 bits and its REAL is a double, so both widths of each kind share
// one type.
const char *sql_type(db_col_type_t type)
{
	switch (type) {
	case DB_COL_INT:
	case DB_COL_BIGINT:
		return "INTEGER";
	case DB_COL_FLOAT:
	case DB_COL_DOUBLE:
		return "REAL";
	case DB_COL_STR:
		break;
	}
	return "TEXT";
}

std::string column_list(const TableState &t)
{
	std::string s;
	for (const Column &c : t.columns())
		s += (s.empty() ? "" : ",") + c.quoted;
	return s;
}

// For columns a and b this gives "a"=?1,"b"=?2, or with `from_excluded`
// "a"=excluded."a","b"=excluded."b", which takes the values from the row the insert tried to add
// and needs no parameters.
std::string assignments(const TableState &t, bool from_excluded)
{
	std::string s;
	int n = 1;
	for (const Column &c : t.columns()) {
		s += (s.empty() ? "" : ",") + c.quoted + "=";
		s += from_excluded ? "excluded." + c.quoted : "?" + std::to_string(n++);
	}
	return s;
}

std::string insert_sql(const TableState &t, bool replace)
{
	std::string values;
	for (size_t i = 1; i <= t.columns().size(); i++)
		values += (i > 1 ? ",?" : "?") + std::to_string(i);
	std::string sql = "INSERT INTO " + t.quoted_name() + "(" + column_list(t) + ") VALUES(" +
			  values + ")";
	/* An upsert keeps the row id of the row it overwrites: other tables refer to it. */
	if (replace) {
		// A conflict target names one constraint, so each unique column gets its own clause.
		// Without unique columns the text is that of a plain insert.
		for (const Column &c : t.columns())
			if (c.unique)
				sql += " ON CONFLICT(" + c.quoted + ") DO UPDATE SET " +
				       assignments(t, true);
	}
	// The id comes back from an upsert that updated a row too; step_insert() reads it from the
	// returned row.
	return sql + " RETURNING " + quote_ident(id_column);
}

// The id follows the values: with three columns they take ?1 to ?3 and the id is ?4, the position
// write_row() binds.
std::string by_id(const TableState &t)
{
	return " WHERE " + quote_ident(id_column) + "=?" + std::to_string(t.columns().size() + 1);
}

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the names are compared here.
// Extra columns in the table are accepted.
bool has_columns(TableState &t)
{
	StmtPtr st = t.prepare("PRAGMA table_info(" + t.quoted_name() + ")");
	if (!st)
		return false;
	std::set<std::string> present;
	int rc;
	while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
		present.insert(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1)));
	// The loop also ends on an error, and a half-read list would make columns look missing.
	if (rc != SQLITE_DONE) {
		DB_LOG_ERROR(t.db(), "PRAGMA table_info");
		return false;
	}
	if (!present.count(id_column)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: table \"%s\" has no %s",
			   t.db().path().c_str(), t.name().c_str(), id_column);
		return false;
	}
	for (const Column &c : t.columns()) {
		if (!present.count(c.name)) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db",
				   "%s: table \"%s\" has no column \"%s\"", t.db().path().c_str(),
				   t.name().c_str(), c.name.c_str());
			return false;
		}
	}
	return true;
}

} // namespace

// Doubles each quote inside the name: a"b becomes "a""b".
std::string quote_ident(const std::string &name)
{
	std::string q = "\"";
	for (char ch : name)
		q += ch == '"' ? "\"\"" : std::string(1, ch);
	return q + "\"";
}

// The id is result column 0, so table column i is found at i + 1.
std::string select_sql(const TableState &t)
{
	return "SELECT " + quote_ident(id_column) + "," + column_list(t) + " FROM " + t.quoted_name();
}

std::string fixed_sql(const TableState &t, Fixed kind)
{
	const std::string id = quote_ident(id_column);
	switch (kind) {
	case ADD:
		return insert_sql(t, false);
	case ADD_OR_REPLACE:
		return insert_sql(t, true);
	case GET:
		return select_sql(t) + " WHERE " + id + "=?1";
	case ALL:
		return select_sql(t) + " ORDER BY " + id;
	case COUNT:
		return "SELECT count(*) FROM " + t.quoted_name();
	case SET:
		return "UPDATE " + t.quoted_name() + " SET " + assignments(t, false) + by_id(t);
	case DEL:
		return "DELETE FROM " + t.quoted_name() + " WHERE " + id + "=?1";
	// CLEAR takes the delete without a condition below; a new kind needs its own case, or it would
	// empty the table.
	case CLEAR:
	case FIXED_NUM:
		break;
	}
	return "DELETE FROM " + t.quoted_name();
}

// `col` is used unchecked; TableState::statement() rejects an index out of range first.
std::string column_sql(const TableState &t, ByColumn kind, int col, bool long_key)
{
	const std::string &c = t.columns()[col].quoted;
	const std::string id = quote_ident(id_column);
	/* A long key is given as ?1 and as ?2, the form the store writes it in. */
	const std::string key = " WHERE " + c + (long_key ? " IN (?1,?2)" : "=?1");
	switch (kind) {
	case FIND:
		// Of several matches, the one with the lowest id is returned.
		return select_sql(t) + key + " ORDER BY " + id + " LIMIT 1";
	case FIND_ALL:
		return select_sql(t) + key + " ORDER BY " + id;
	case COUNT_BY:
		return "SELECT count(*) FROM " + t.quoted_name() + key;
	case SET_COL:
		return "UPDATE " + t.quoted_name() + " SET " + c + "=?1 WHERE " + id + "=?2";
	case INC_COL:
		return "UPDATE " + t.quoted_name() + " SET " + c + "=" + c + "+?1 WHERE " + id + "=?2";
	case DEL_BY:
	case BY_COLUMN_NUM:
		break;
	}
	return "DELETE FROM " + t.quoted_name() + key;
}

bool ensure_schema(TableState &t)
{
	/* AUTOINCREMENT: a deleted row's id is never handed out again, so a stale
	 * reference from another table cannot point at a newer row. */
	std::string create = "CREATE TABLE IF NOT EXISTS " + t.quoted_name() + "(" +
			     quote_ident(id_column) + " INTEGER PRIMARY KEY AUTOINCREMENT";
	for (const Column &c : t.columns())
		create += "," + c.quoted + " " + sql_type(c.type) + (c.unique ? " UNIQUE" : "");
	create += ")";
	return t.db().exec(create.c_str()) && has_columns(t);
}

// Index names are shared by all tables of a database, so the table's name keeps equal column names
// apart.
std::string index_sql(const TableState &t, int col)
{
	const Column &c = t.columns()[col];
	return "CREATE INDEX IF NOT EXISTS " + quote_ident(t.name() + "." + c.name) + " ON " +
	       t.quoted_name() + "(" + c.quoted + ")";
}

} // namespace dbapi
