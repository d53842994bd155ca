/* The test table's columns and a row of values for it. */
#ifndef DBAPI_TEST_TABLE_H
#define DBAPI_TEST_TABLE_H

#include <stdlib.h>

#include <memory>

#include "dbapi_table.h"

namespace storetest {

enum {
	COL_NAME,
	COL_PERIOD_TYPE,
	COL_EXPIRE,
	COL_REMARK,
	COL_WEB_AUTH_ID,
	COL_RATIO,
	COL_SCALE,
	COL_NUM
};

// Rows stand in enum order, so a COL_ constant indexes both this table and Values::v.
inline const db_col_t test_cols[COL_NUM] = {
	{COL_NAME, "name", DB_COL_STR, 1, 32},
	{COL_PERIOD_TYPE, "period type", DB_COL_INT, 0, 0},
	{COL_EXPIRE, "expeire-time", DB_COL_BIGINT, 0, 0},
	{COL_REMARK, "remark", DB_COL_STR, 0, 8},
	{COL_WEB_AUTH_ID, "web_auth_id", DB_COL_INT, 0, 0},
	{COL_RATIO, "ratio", DB_COL_DOUBLE, 0, 0},
	{COL_SCALE, "scale", DB_COL_FLOAT, 0, 0},
};

constexpr const char *test_db = "auth";
constexpr const char *test_table = "auth-test";

struct RowFree {
	void operator()(db_row_t *row) const { free(row); }
};
using RowPtr = std::unique_ptr<db_row_t, RowFree>;

// Borrows the pointer without copying, so the text must outlive the value.
inline db_val_t s(const char *text)
{
	db_val_t v{};
	v.s = const_cast<char *>(text);
	return v;
}

inline db_val_t i(int n)
{
	db_val_t v{};
	v.i = n;
	return v;
}

struct Values {
	db_val_t v[COL_NUM] = {};
	Values(const char *name, int type, const char *remark = "r")
	{
		v[COL_NAME] = s(name);
		v[COL_PERIOD_TYPE] = i(type);
		// Above 2^32 (4294967296), so a value cut to 32 bits on its way would not compare equal.
		v[COL_EXPIRE].l = 5000000000LL;
		v[COL_REMARK] = s(remark);
		v[COL_WEB_AUTH_ID] = i(7);
		// 0.25 and the 1.5f below are exact in binary, so a test can compare them for equality.
		v[COL_RATIO].d = 0.25;
		v[COL_SCALE].f = 1.5f;
	}
};

} // namespace storetest

#endif
