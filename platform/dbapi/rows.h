/*
 * Rows and results handed to callers. A row is one malloc() block: the
 * head of a db_row_t with values for its own columns, then its strings,
 * each NUL-terminated; string values point into the block, so free()
 * releases everything.
 */
#ifndef DBAPI_ROWS_H
#define DBAPI_ROWS_H

#include <stddef.h>

#include "table.h"

namespace dbapi {

/* Bytes of `s` (of `n` bytes) that hold its first `length` characters (0: no limit):
 * characters are UTF-8 sequences, never split. */
size_t fit_length(const char *s, size_t n, int length);

/* The row the statement stands on (column 0 the row id); nullptr when out of memory. */
db_row_t *read_row(sqlite3_stmt *st, const std::vector<Column> &cols);

/* Steps the statement to its end, filling `res`; 1, or 0 (logged) with `res` left empty. */
int fill_result(TableState &t, sqlite3_stmt *st, db_result_t *res);

} // namespace dbapi

#endif
