/* A test table in the "auth" database of a fresh device root. */
#ifndef DBAPI_STORE_FIXTURE_H
#define DBAPI_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device.h"
#include "test_table.h"

namespace storetest {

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
