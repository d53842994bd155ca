/* Ownership of what the table store hands out: rows freed and results released on every path. */
#ifndef LYCHGATE_ROWS_H
#define LYCHGATE_ROWS_H

#include <cstdlib>
#include <memory>

#include "dbapi_table.h"
#include "list.h"

struct row_free {
	void operator()(db_row_t *row) const { free(row); }
};
using row_ptr = std::unique_ptr<db_row_t, row_free>;

/* A query result; released when it goes out of scope, if the query succeeded. */
class table_result {
public:
	table_result() = default;
	~table_result()
	{
		if (ok_)
			res_.free(&res_);
	}
	table_result(const table_result &) = delete;
	table_result &operator=(const table_result &) = delete;

	/* Takes the answer of find_all/all/select on `res()`. */
	bool take(int answer) { return ok_ = answer != 0; }
	db_result_t *res() { return &res_; }
	/* As take(); true only when the query also found rows. */
	bool take_rows(int answer) { return take(answer) && res_.row_num > 0; }
	/* The first row found, or NULL; the result owns it. */
	db_row_t *first() { return ok_ && !list_empty(&res_.rows) ? list_entry(res_.rows.next, db_row_t, link) : nullptr; }

	template <typename Fn>
	void each(Fn fn)
	{
		if (!ok_)
			return;
		struct list_head *pos, *next;
		list_for_each_safe(pos, next, &res_.rows)
			fn(list_entry(pos, db_row_t, link));
	}

private:
	db_result_t res_{};
	bool ok_ = false;
};

static inline db_val_t int_val(int i)
{
	db_val_t v;
	v.i = i;
	return v;
}

static inline db_val_t str_val(const char *s)
{
	db_val_t v;
	v.s = const_cast<char *>(s);
	return v;
}

/* A string column's text; "" for an empty column. */
static inline const char *col_text(const db_row_t *row, int col)
{
	return row->values[col].s ? row->values[col].s : "";
}

#endif
