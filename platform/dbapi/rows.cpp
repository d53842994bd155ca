/*
 * Turns the rows of a SQLite statement into a linked list handed to the caller, and measures text
 * against a character limit. Filling a result copies the column names first, then steps the
 * statement and appends one separately allocated row per step, keeping the statement's order.
 * Values are fetched by position, so the statement must yield the row id first and then the
 * columns in the order of the column list.
 */
#include "rows.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "prod_common_debug.h"

namespace dbapi {

namespace {

/* A stored text as it is: what another service wrote longer than the column is kept
 * whole, so a write-back of the row never changes it. */
const char *text_at(sqlite3_stmt *st, int i, size_t *n)
{
	// The text is asked for before its byte count: this call may convert the value to UTF-8, and
	// the count must be that of the converted text.
	const char *s = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
	if (!s) {
		*n = 0;
		return "";
	}
	*n = static_cast<size_t>(sqlite3_column_bytes(st, i));
	return s;
}

void free_result(db_result_t *res)
{
	struct list_head *pos, *next;
	list_for_each_safe(pos, next, &res->rows) {
		list_del(pos);
		free(list_entry(pos, db_row_t, link));
	}
	// The first name's pointer is the start of the block that holds all names, so this one call
	// releases them.
	free(res->col_names[0]);
	memset(res, 0, sizeof(*res));
}

/* Column names in one block, freed with the result. */
bool fill_col_names(const std::vector<Column> &cols, db_result_t *res)
{
	size_t size = 0;
	for (const Column &c : cols)
		size += c.name.size() + 1;
	char *p = static_cast<char *>(malloc(size));
	if (!p)
		return false;
	for (size_t i = 0; i < cols.size(); i++) {
		res->col_names[i] = p;
		memcpy(p, cols[i].name.c_str(), cols[i].name.size() + 1);
		p += cols[i].name.size() + 1;
	}
	res->col_num = static_cast<int>(cols.size());
	return true;
}

} // namespace

// With length 2, the bytes 61 C3 A9 62 give 3: 61 and C3 start the two allowed characters, A9
// continues the second, and 62 would start a third.
size_t fit_length(const char *s, size_t n, int length)
{
	if (length <= 0)
		return n;
	size_t chars = 0;
	for (size_t i = 0; i < n; i++) {
		/* A character starts at every byte that is not a UTF-8 continuation byte. */
		if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == static_cast<size_t>(length))
			return i;
	}
	return n;
}

db_row_t *read_row(sqlite3_stmt *st, const std::vector<Column> &cols)
{
	size_t strings = 0;
	for (size_t i = 0; i < cols.size(); i++) {
		if (cols[i].type != DB_COL_STR)
			continue;
		size_t n;
		text_at(st, static_cast<int>(i) + 1, &n);
		// A NULL still takes one byte, for its terminator; the copy loop below advances by the
		// same n + 1.
		strings += n + 1;
	}
	/* Values for the row's own columns only, the strings right after them. */
	size_t head = offsetof(db_row_t, values) + cols.size() * sizeof(db_val_t);
	db_row_t *row = static_cast<db_row_t *>(malloc(head + strings));
	if (!row)
		return nullptr;
	memset(row, 0, head);
	row->id = sqlite3_column_int(st, 0);
	row->col_num = static_cast<int>(cols.size());
	row->data = reinterpret_cast<char *>(row) + head;
	char *p = row->data;
	for (size_t i = 0; i < cols.size(); i++) {
		int at = static_cast<int>(i) + 1;
		db_val_t &v = row->values[i];
		switch (cols[i].type) {
		case DB_COL_INT:
			v.i = sqlite3_column_int(st, at);
			break;
		case DB_COL_BIGINT:
			v.l = sqlite3_column_int64(st, at);
			break;
		case DB_COL_FLOAT:
			v.f = static_cast<float>(sqlite3_column_double(st, at));
			break;
		case DB_COL_DOUBLE:
			v.d = sqlite3_column_double(st, at);
			break;
		case DB_COL_STR: {
			size_t n;
			const char *s = text_at(st, at, &n);
			memcpy(p, s, n);
			p[n] = '\0';
			v.s = p;
			p += n + 1;
			break;
		}
		}
	}
	return row;
}

int fill_result(TableState &t, sqlite3_stmt *st, db_result_t *res)
{
	// The list must be valid before the first step, since a failure there walks it to free the
	// rows.
	INIT_LIST_HEAD(&res->rows);
	res->row_num = 0;
	res->free = free_result;
	if (!fill_col_names(t.columns(), res)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: out of memory",
			   t.name().c_str());
		memset(res, 0, sizeof(*res));
		return 0;
	}
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
		db_row_t *row = read_row(st, t.columns());
		if (!row) {
			prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "db", "%s: out of memory",
				   t.name().c_str());
			free_result(res);
			return 0;
		}
		list_add_tail(&row->link, &res->rows);
		res->row_num++;
	}
	// An error midway drops the rows already read, so a partial result is never returned.
	if (rc != SQLITE_DONE) {
		DB_LOG_ERROR(t.db(), t.name().c_str());
		free_result(res);
		return 0;
	}
	res->inited = 1;
	return 1;
}

} // namespace dbapi
