/* A test table in the "auth" database of a fresh device root. */
#ifndef DBAPI_STORE_FIXTURE_H
#define DBAPI_STORE_FIXTURE_H

#include <ctype.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stddef.h>

#include <string>
#include <vector>

#include "device.h"
#include "test_table.h"

namespace storetest {

/* A database name as a test name: letters and digits, '_' for the rest. */
inline std::string test_name_of(const char *db_name)
{
	std::string name;
	for (const char *p = db_name; *p; p++)
		name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	return name;
}

/* Names of a result's rows in list order; frees the result. */
inline std::vector<std::string> take_names(db_result_t &res)
{
	std::vector<std::string> names;
	struct list_head *pos;
	list_for_each(pos, &res.rows)
		names.push_back(list_entry(pos, db_row_t, link)->values[COL_NAME].s);
	res.free(&res);
	return names;
}

/* Every value of a row as add(name, 2, "note") stores it, in a block that holds the
 * row's own columns only; ASan stops a read past it. */
inline void expect_added_row(const db_row_t *row, const char *name)
{
	ASSERT_TRUE(row);
	ASSERT_EQ(row->col_num, COL_NUM);
	size_t head = offsetof(db_row_t, values) + COL_NUM * sizeof(db_val_t);
	EXPECT_EQ(row->data, reinterpret_cast<const char *>(row) + head);
	EXPECT_LT(malloc_usable_size(const_cast<db_row_t *>(row)), sizeof(db_row_t));
	EXPECT_STREQ(row->values[COL_NAME].s, name);
	EXPECT_EQ(row->values[COL_PERIOD_TYPE].i, 2);
	EXPECT_EQ(row->values[COL_EXPIRE].l, 5000000000LL);
	EXPECT_STREQ(row->values[COL_REMARK].s, "note");
	EXPECT_EQ(row->values[COL_WEB_AUTH_ID].i, 7);
	EXPECT_DOUBLE_EQ(row->values[COL_RATIO].d, 0.25);
	EXPECT_FLOAT_EQ(row->values[COL_SCALE].f, 1.5f);
}

class StoreTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(db_table_init(test_db, &t, test_table, test_cols, COL_NUM));
	}

	int add(const char *name, int type = 1, const char *remark = "r")
	{
		Values row(name, type, remark);
		return t.add(&t, row.v);
	}

	std::string name_of(int id)
	{
		RowPtr row(t.get(&t, id));
		return row ? row->values[COL_NAME].s : "<none>";
	}

	testsupport::DeviceRoot root;
	db_table_t t{};
};

} // namespace storetest

#endif
