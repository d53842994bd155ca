/*
 * What the schemas (tables/) do not say of their tables and columns: who
 * writes them, who reads them and what each column means. Every column of
 * every schema has its note, and every note names a column of a schema;
 * settings-ref refuses to write a reference otherwise.
 */
#ifndef SETTINGS_REF_COLUMNS_H
#define SETTINGS_REF_COLUMNS_H

#include "dbapi_table.h"

namespace settingsref {

struct TableNote {
	db_table_t *(*open)(void);
	const char *writer;
	const char *readers;
	const char *meaning;
};

struct ColumnNote {
	const char *table;
	const char *column;
	const char *meaning;
};

const TableNote *table_notes(size_t *n);
const ColumnNote *column_notes(size_t *n);

} // namespace settingsref

#endif
