/* The one way every getter opens its table. */
#ifndef TABLES_TABLE_OPEN_H
#define TABLES_TABLE_OPEN_H

#include "dbapi_table.h"

/*
 * Passes the getter's own handle to the store on every call, so a table
 * made or replaced by another service since is picked up; NULL on failure.
 */
static inline db_table_t *table_open(const char *db_name, db_table_t *t, const char *name,
				     const db_col_t *cols, int col_num)
{
	return db_table_init(db_name, t, name, cols, col_num) ? t : nullptr;
}

#define TABLE_COLS(cols) (cols), static_cast<int>(sizeof(cols) / sizeof((cols)[0]))

#endif
