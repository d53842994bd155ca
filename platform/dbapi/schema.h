/*
 * SQL texts of the store. Every identifier is quoted; every value is a
 * parameter (?1 is the first value column, ?N+1 the row id where one is
 * needed; a statement by a key longer than its column takes it as ?1 and cut as ?2).
 */
#ifndef DBAPI_SCHEMA_H
#define DBAPI_SCHEMA_H

#include <string>

#include "table.h"

namespace dbapi {

/* The row id column, an alias of SQLite's rowid. */
constexpr const char *id_column = "id";

std::string quote_ident(const std::string &name);
std::string fixed_sql(const TableState &t, Fixed kind);
std::string column_sql(const TableState &t, ByColumn kind, int col, bool long_key);
/* "SELECT id, <columns> FROM <table>" */
std::string select_sql(const TableState &t);

/* "CREATE INDEX IF NOT EXISTS" on column `col`, named "<table>.<column>". */
std::string index_sql(const TableState &t, int col);

/* Creates the table when missing; checks an existing table has the columns. */
bool ensure_schema(TableState &t);

} // namespace dbapi

#endif
