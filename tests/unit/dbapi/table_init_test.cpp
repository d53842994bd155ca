/*
 * Checks how db_table_init ties a zeroed handle to a table of a named database, creating the table
 * or taking over one that fits. Results are verified through the handle and through RawDb, a
 * second connection to the same file. Tests of existing tables write the file first and close that
 * connection before they call init. A refused init must return false and leave the handle's inited
 * flag clear.
 */
#include "raw_db.h"
#include "store_fixture.h"

namespace storetest {
namespace {

using testsupport::RawDb;

TEST_F(StoreTest, SecondInitOfAHandleKeepsItsStateAndRows)
{
	int id = add("kept");
	// The handle's internal state pointer. A second init must not replace it, or other users of
	// the handle would be left with the old one.
	void *state = t.db;
	ASSERT_TRUE(db_table_init(test_db, &t, test_table, test_cols, COL_NUM));
	EXPECT_EQ(t.db, state);
	EXPECT_EQ(t.inited, 1);
	EXPECT_EQ(name_of(id), "kept");
}

TEST_F(StoreTest, TwoHandlesOnOneTableSeeTheSameRows)
{
	// A separate zeroed handle with its own init; the two have only the table in common.
	db_table_t other{};
	ASSERT_TRUE(db_table_init(test_db, &other, test_table, test_cols, COL_NUM));
	int id = add("shared");
	RowPtr row(other.get(&other, id));
	ASSERT_TRUE(row);
	EXPECT_STREQ(row->values[COL_NAME].s, "shared");
	// Deletes through one handle and counts through the other, so neither may keep a private copy
	// of the rows.
	EXPECT_TRUE(other.del(&other, id));
	EXPECT_EQ(t.count(&t), 0);
}

TEST_F(StoreTest, TablesOfOneDatabaseShareItsFile)
{
	static const db_col_t cols[] = {{0, "phone", DB_COL_STR, 1, 16}};
	db_table_t other{};
	ASSERT_TRUE(db_table_init(test_db, &other, "auth-other", cols, 1));
	db_val_t v[1] = {s("123")};
	ASSERT_NE(other.add(&other, v), 0);
	add("a");
	// Reads both tables through a single file. Each must hold just its own row, although both were
	// written under the same database name.
	RawDb raw(root.host("/cfg/db/auth.db"));
	EXPECT_EQ(raw.column("SELECT count(*) FROM \"auth-other\""), std::vector<std::string>{"1"});
	EXPECT_EQ(raw.column("SELECT name FROM \"auth-test\""), std::vector<std::string>{"a"});
}

TEST_F(StoreTest, FileHoldsTheColumnsByTheirExactNames)
{
	RawDb raw(root.host("/cfg/db/auth.db"));
	std::vector<std::string> names = raw.column("SELECT name FROM pragma_table_info('auth-test')");
	// The store puts its own id column first; the caller's columns follow in array order, with
	// spaces and dashes in their names kept.
	std::vector<std::string> want = {"id"};
	for (const db_col_t &c : test_cols)
		want.push_back(c.name);
	EXPECT_EQ(names, want);
	EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

// A database name as callers give it and the device path it must lead to. "client" becomes
// /cfg/db/client.db, while a name that is already a path, such as /var/mem.db, is used unchanged.
struct DbFile {
	const char *db_name;
	const char *fw_path;
};

void PrintTo(const DbFile &f, std::ostream *os) { *os << f.db_name; }

class DatabaseNameTest : public ::testing::TestWithParam<DbFile> {
protected:
	testsupport::DeviceRoot root;
};

// The last case, /var/new/deeper/x.db, lies in a directory the test does not create, so opening
// the database has to make it.
TEST_P(DatabaseNameTest, MapsToAFileUnderTheDeviceRoot)
{
	db_table_t t{};
	ASSERT_TRUE(db_table_init(GetParam().db_name, &t, test_table, test_cols, COL_NUM));
	Values v("x", 1);
	ASSERT_NE(t.add(&t, v.v), 0);
	// Looked for before RawDb opens the path, so that the file found is the one the store made.
	ASSERT_TRUE(root.exists(GetParam().fw_path));
	RawDb raw(root.host(GetParam().fw_path));
	EXPECT_EQ(raw.column("SELECT name FROM \"auth-test\""), std::vector<std::string>{"x"});
}

INSTANTIATE_TEST_SUITE_P(Names, DatabaseNameTest,
			 ::testing::Values(DbFile{"default", "/cfg/db/default.db"},
					   DbFile{"client", "/cfg/db/client.db"},
					   DbFile{"/var/mem.db", "/var/mem.db"},
					   DbFile{"/var/new/deeper/x.db", "/var/new/deeper/x.db"}),
			 [](const ::testing::TestParamInfo<DbFile> &info) {
				 return test_name_of(info.param.db_name);
			 });

TEST(TableInit, ExistingTableWithTheColumnsIsUsed)
{
	testsupport::DeviceRoot root;
	{
		// The inner scope closes this connection before the store opens the file.
		RawDb raw(root.host("/cfg/db/client.db"));
		raw.exec("CREATE TABLE \"client\"(id INTEGER PRIMARY KEY, \"MAC\" TEXT UNIQUE, "
			 "\"conn type\" INTEGER)");
		raw.exec("INSERT INTO \"client\" VALUES(5, 'AA:BB', 2)");
		// This MAC text has 23 characters, more than the 18 given for the column below.
		raw.exec("INSERT INTO \"client\" VALUES(6, 'AA:BB:CC:DD:EE:FF:00:11', 3)");
	}
	static const db_col_t cols[] = {
		{0, "MAC", DB_COL_STR, 1, 18},
		{1, "conn type", DB_COL_INT, 0, 0},
	};
	db_table_t t{};
	ASSERT_TRUE(db_table_init("client", &t, "client", cols, 2));
	// Id 5 was chosen by the raw insert, so finding it shows that the old table was kept and not
	// built anew.
	RowPtr row(t.find(&t, 0, s("AA:BB")));
	ASSERT_TRUE(row);
	EXPECT_EQ(row->id, 5);
	EXPECT_EQ(row->values[1].i, 2);
	/* a value written longer than its column by someone else is read whole */
	row.reset(t.get(&t, 6));
	ASSERT_TRUE(row);
	EXPECT_STREQ(row->values[0].s, "AA:BB:CC:DD:EE:FF:00:11");
}

// The table has no "conn type" column. Init must report this rather than succeed and let later
// calls fail on the column.
TEST(TableInit, ExistingTableLackingAColumnIsRefused)
{
	testsupport::DeviceRoot root;
	{
		RawDb raw(root.host("/cfg/db/client.db"));
		raw.exec("CREATE TABLE \"client\"(id INTEGER PRIMARY KEY, \"MAC\" TEXT UNIQUE)");
	}
	static const db_col_t cols[] = {
		{0, "MAC", DB_COL_STR, 1, 18},
		{1, "conn type", DB_COL_INT, 0, 0},
	};
	db_table_t t{};
	EXPECT_FALSE(db_table_init("client", &t, "client", cols, 2));
	EXPECT_FALSE(t.inited);
}

TEST(TableInit, BadArgumentsAreRefused)
{
	testsupport::DeviceRoot root;
	// The first number of a column must equal its place in the array; here it is 1 at position 0.
	static const db_col_t misnumbered[] = {{1, "a", DB_COL_INT, 0, 0}};
	static const db_col_t unnamed[] = {{0, nullptr, DB_COL_INT, 0, 0}};
	struct {
		// The arguments of one init call. Every case spoils one of them. In "too many columns" the
		// count exceeds the real array, so it has to be checked before the columns are read.
		const char *what;
		const char *db_name;
		const char *name;
		const db_col_t *cols;
		int col_num;
	} cases[] = {
		{"no columns", "auth", "t", test_cols, 0},
		{"too many columns", "auth", "t", test_cols, DB_MAX_COLS + 1},
		{"null columns", "auth", "t", nullptr, 1},
		{"index not its position", "auth", "t", misnumbered, 1},
		{"unnamed column", "auth", "t", unnamed, 1},
		{"empty table name", "auth", "", test_cols, COL_NUM},
		{"null database", nullptr, "t", test_cols, COL_NUM},
		{"empty database", "", "t", test_cols, COL_NUM},
		{"relative path", "../../etc/x", "t", test_cols, COL_NUM},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Fresh for each case, so that a flag set by one case cannot show up in the next.
		db_table_t t{};
		EXPECT_FALSE(db_table_init(c.db_name, &t, c.name, c.cols, c.col_num));
		EXPECT_FALSE(t.inited);
	}
	// Kept out of the table because there is no handle whose flag could be checked.
	EXPECT_FALSE(db_table_init("auth", nullptr, "t", test_cols, COL_NUM));
}

} // namespace
} // namespace storetest
