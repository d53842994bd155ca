/*
 * Table store: named tables in named databases over SQLite.
 *
 * A handle (db_table_t) is set up by db_table_init() and may be set up again
 * at any time; the second call only refreshes it. Operations are members of
 * the handle and take it as first argument. All threads may call them
 * without locking: the store serialises operations on a handle. lock() and
 * unlock() bracket several operations of one thread (reentrant for that
 * thread) and hold off other threads and other processes meanwhile.
 *
 * Memory: a row from get() or find() is one allocation, released with
 * free(); its string values point into it. A fetched row holds values for
 * its col_num columns only: values[] ends there, and the row is never copied
 * whole (by assignment or sizeof(db_row_t)). Results (db_result_t) live in
 * caller memory zeroed beforehand; after a non-zero answer the caller walks
 * rows and calls res.free(&res), after zero it does neither; an empty match
 * is a non-zero answer with no rows. Strings handed to the store are copied
 * before the call returns.
 *
 * Text: column lengths count characters (UTF-8 sequences). A string the
 * caller writes (add, add_or_replace, set, set_col, or one it puts into a
 * fetched row for update_row) longer than its column is cut to that many
 * characters, never inside one. What the file holds is read whole, even when
 * another service stored it longer, and update_row writes a fetched row's
 * own strings back unchanged. A key looked up matches the rows holding it as
 * given and those holding it cut to the column, as the store writes it.
 *
 * Row ids are never handed out again after their row is deleted, and
 * add_or_replace keeps the id of the row it overwrites, so ids serve as
 * references from other tables. A process made by fork() must exec before
 * it uses the store.
 *
 * Where and SET texts are SQL with backquoted column names, built by the
 * caller from its own constants and integers only; every other value passes
 * as a db_val_t and is bound as a parameter.
 */
#ifndef DBAPI_TABLE_H
#define DBAPI_TABLE_H

#include "list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DB_MAX_COLS 100

typedef long long bigint;

typedef union {
	int i;
	bigint l;
	float f;
	double d;
	char *s;
} db_val_t;

typedef enum {
	DB_COL_INT = 0,
	DB_COL_BIGINT = 1,
	DB_COL_FLOAT = 2,
	DB_COL_DOUBLE = 3,
	DB_COL_STR = 4,
} db_col_type_t;

typedef struct {
	int index;
	const char *name;
	db_col_type_t type;
	int is_unique;
	int length;		/* characters, strings only; 0 for numbers */
} db_col_t;

typedef struct db_row {
	struct list_head link;
	int id;			/* the store's row id */
	int refer;
	int col_num;
	char *data;		/* string storage, inside the same allocation */
	db_val_t values[DB_MAX_COLS];	/* the first col_num only; see above */
} db_row_t;

typedef struct db_result {
	struct list_head rows;	/* of db_row_t, by link */
	int row_num;
	char *col_names[DB_MAX_COLS];
	int col_num;
	int inited;
	void (*free)(struct db_result *res);
} db_result_t;

typedef struct db_table {
	const char *name;
	const char *db_name;
	void *db;		/* the store's own state */
	const db_col_t *cols;
	int col_num;
	int inited;

	/* row id of the new row (non-zero) or 0 */
	int (*add)(struct db_table *t, db_val_t *values);
	/* as add; a row with the same unique key is overwritten */
	int (*add_or_replace)(struct db_table *t, db_val_t *values);
	db_row_t *(*get)(struct db_table *t, int id);
	/* the first matching row by row id, or NULL */
	db_row_t *(*find)(struct db_table *t, int col, db_val_t val);
	int (*find_all)(struct db_table *t, int col, db_val_t val, db_result_t *res);
	int (*all)(struct db_table *t, db_result_t *res);
	int (*select)(struct db_table *t, const char *where, int a, int b, int c, db_result_t *res);
	int (*count)(struct db_table *t);
	int (*count_by)(struct db_table *t, int col, db_val_t val);
	int (*set)(struct db_table *t, int id, db_val_t *values);
	int (*set_col)(struct db_table *t, int id, int col, db_val_t val);
	/* adds `delta` to a number column of row `id` in the file, so a change that
	 * another writer committed since the row was read is kept; non-zero when changed */
	int (*inc_col)(struct db_table *t, int id, int col, db_val_t delta);
	/* a row fetched from this table, written back by its id */
	int (*update_row)(struct db_table *t, db_row_t *row);
	/* where NULL: every row */
	int (*update)(struct db_table *t, const char *set, const char *where);
	int (*del)(struct db_table *t, int id);
	int (*del_by)(struct db_table *t, int col, db_val_t val);
	int (*clear)(struct db_table *t);
	int (*lock)(struct db_table *t);
	int (*unlock)(struct db_table *t);
} db_table_t;

/*
 * Opens (creating when needed) table `name` of database `db_name` with the
 * given columns and fills `t`. Database names map to files under the device
 * root: a name that is an absolute path is that file, any other name is
 * "/cfg/db/<name>.db". Non-zero on success.
 */
int db_table_init(const char *db_name, db_table_t *t, const char *name,
		  const db_col_t *cols, int col_num);

/*
 * What the file of `t` holds committed, by any process: two stamps are
 * equal only while no commit came between them, so answers read between two
 * equal stamps may be kept until the stamp moves. Taking one makes no
 * system call. Zero when the file's state cannot be told (nothing read from
 * it yet, or no write-ahead log): then nothing may be kept.
 */
typedef struct {
	unsigned int words[12];
} db_stamp_t;

int db_table_stamp(db_table_t *t, db_stamp_t *stamp);
int db_stamp_equal(const db_stamp_t *a, const db_stamp_t *b);

#ifdef __cplusplus
}
#endif

#endif
