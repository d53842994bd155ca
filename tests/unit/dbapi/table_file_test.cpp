/*
 * What the store costs a file and a caller: indexes only on the columns rows are looked
 * up by, a durability level by the kind of file, rows that hold their own columns only.
 */
#include <chrono>
#include <functional>
#include <future>
#include <set>

#include "database.h"
#include "raw_db.h"
#include "store_fixture.h"

namespace storetest {
namespace {

using namespace std::chrono_literals;
using testsupport::RawDb;

/* Indexes made on the test table by CREATE INDEX, not those of UNIQUE columns. */
std::set<std::string> made_indexes(RawDb &raw)
{
	std::vector<std::string> names =
		raw.column("SELECT name FROM pragma_index_list('auth-test') WHERE origin = 'c'");
	// A set makes the comparison independent of the order in which the indexes were created.
	return {names.begin(), names.end()};
}

TEST_F(StoreTest, ColumnsGetAnIndexWhenRowsAreFirstLookedUpByThem)
{
	int id = add("a", 2, "note");
	// This separate connection sees only what the store has committed, so an index counts here
	// once it is really in the file.
	RawDb raw(root.host("/cfg/db/auth.db"));
	/* writes and reads by row id need none */
	ASSERT_TRUE(t.set_col(&t, id, COL_SCALE, i(1)));
	ASSERT_TRUE(t.inc_col(&t, id, COL_WEB_AUTH_ID, i(1)));
	// The filter on remark here is free SQL text, which must not create an index either; only the
	// calls that take a column number do.
	ASSERT_TRUE(t.update(&t, "`remark` = 'note'", "`remark` = ''"));
	RowPtr(t.get(&t, id));
	db_result_t res{};
	ASSERT_TRUE(t.all(&t, &res));
	res.free(&res);
	EXPECT_EQ(made_indexes(raw), std::set<std::string>{});

	// The cases share one table and run in order. Each looks up by a column no earlier case used,
	// so exactly one new index should appear after it, or none for the unique column. The lookups
	// for 0 match no row, which keeps the row for the final check.
	const struct {
		const char *what;
		std::function<void()> lookup;
		const char *index;	/* nullptr: the column has SQLite's own */
	} cases[] = {
		{"find", [&] { RowPtr(t.find(&t, COL_PERIOD_TYPE, i(2))); }, "auth-test.period type"},
		{"key longer than the column", [&] { RowPtr(t.find(&t, COL_REMARK, s("a longer note"))); },
		 "auth-test.remark"},
		{"find_all", [&] {
			 db_result_t r{};
			 db_val_t ratio{};
			 ratio.d = 0.25;
			 ASSERT_TRUE(t.find_all(&t, COL_RATIO, ratio, &r));
			 EXPECT_EQ(r.row_num, 1);
			 r.free(&r);
		 }, "auth-test.ratio"},
		{"count_by", [&] { EXPECT_EQ(t.count_by(&t, COL_EXPIRE, i(0)), 0); }, "auth-test.expeire-time"},
		{"del_by", [&] { EXPECT_TRUE(t.del_by(&t, COL_WEB_AUTH_ID, i(0))); }, "auth-test.web_auth_id"},
		{"inside lock()", [&] {
			 ASSERT_TRUE(t.lock(&t));
			 EXPECT_EQ(t.count_by(&t, COL_SCALE, i(0)), 0);
			 EXPECT_EQ(t.count_by(&t, COL_SCALE, i(0)), 0);
			 ASSERT_TRUE(t.unlock(&t));
		 }, "auth-test.scale"},
		{"unique column", [&] { RowPtr(t.find(&t, COL_NAME, s("a"))); }, nullptr},
	};
	// Grows with the cases, so each comparison also proves that earlier indexes are still there
	// and that no extra one was made.
	std::set<std::string> want;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		c.lookup();
		if (c.index)
			want.insert(c.index);
		EXPECT_EQ(made_indexes(raw), want);
	}
	EXPECT_EQ(name_of(id), "a");
}

TEST_F(StoreTest, LookupWhileAnotherWriterHoldsTheFileGoesOnWithoutItsIndex)
{
	int id = add("a", 2);
	RawDb raw(root.host("/cfg/db/auth.db"));
	// Takes SQLite's single write lock. In WAL mode others can still read, but creating an index
	// is a write and cannot go ahead until the COMMIT below.
	raw.exec("BEGIN IMMEDIATE");
	// Runs on its own thread so that the test can put a time limit on a lookup that might block.
	auto lookup = std::async(std::launch::async, [&] {
		RowPtr row(t.find(&t, COL_PERIOD_TYPE, i(2)));
		return row ? row->id : 0;
	});
	/* well before the 5 s a write would wait */
	ASSERT_EQ(lookup.wait_for(3s), std::future_status::ready) << "waited for the writer";
	EXPECT_EQ(lookup.get(), id);
	// Must be checked before the COMMIT: the row was found although the index could not be made.
	EXPECT_EQ(made_indexes(raw), std::set<std::string>{});
	raw.exec("COMMIT");

	/* the next lookup makes it */
	EXPECT_EQ(t.count_by(&t, COL_PERIOD_TYPE, i(2)), 1);
	EXPECT_EQ(made_indexes(raw), std::set<std::string>{"auth-test.period type"});
}

// A database name and the sync level expected for it: 0 for the files under /var, 2 for the short
// names and the path under /cfg.
struct FileKind {
	const char *db_name;
	int synchronous;	/* 0 OFF, 2 FULL */
};

void PrintTo(const FileKind &f, std::ostream *os) { *os << f.db_name; }

// The root is a fixture member, so it exists before the test body opens a database.
class FileKindTest : public ::testing::TestWithParam<FileKind> {
protected:
	testsupport::DeviceRoot root;
};

/* One pragma's value on the store's connection to the file. */
int pragma(dbapi::Database &db, const char *name)
{
	// Held until the statement is finalized, since the store uses the same connection. The mutex
	// is recursive, so a thread that already owns it can call this.
	std::lock_guard<std::recursive_mutex> guard(db.mutex());
	sqlite3_stmt *st = nullptr;
	std::string sql = std::string("PRAGMA ") + name;
	EXPECT_EQ(sqlite3_prepare_v2(db.conn(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
	// Without a row the result is -1, which matches neither of the expected sync levels.
	int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
	sqlite3_finalize(st);
	return v;
}

/* Files in RAM need no sync per commit; those on flash keep it. */
TEST_P(FileKindTest, DurabilityFitsTheFileAndThePageCacheIsBounded)
{
	db_table_t t{};
	ASSERT_TRUE(db_table_init(GetParam().db_name, &t, test_table, test_cols, COL_NUM));
	// The sync level and cache size belong to a connection, not to the file, so they have to be
	// read through the store's own. WAL mode is recorded in the file, so a fresh RawDb can check
	// it.
	dbapi::Database *db = dbapi::open_database(GetParam().db_name);
	ASSERT_TRUE(db);
	EXPECT_EQ(pragma(*db, "synchronous"), GetParam().synchronous);
	// SQLite takes a negative cache_size as KiB and a positive one as a number of pages, hence the
	// minus sign.
	EXPECT_EQ(pragma(*db, "cache_size"), -dbapi::page_cache_kib) << "KiB, not pages";
	RawDb raw(db->path());
	EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

INSTANTIATE_TEST_SUITE_P(Files, FileKindTest,
			 ::testing::Values(FileKind{"/var/mem.db", 0}, FileKind{"/var/mesh.db", 0},
					   FileKind{"auth", 2}, FileKind{"default", 2},
					   FileKind{"/cfg/db/other.db", 2}),
			 [](const ::testing::TestParamInfo<FileKind> &info) {
				 // Test names may hold only letters, digits and underscores, so "/var/mem.db"
				 // becomes "_var_mem_db".
				 return test_name_of(info.param.db_name);
			 });

TEST_F(StoreTest, FetchedRowsHoldTheirOwnColumnsOnly)
{
	int id = add("first", 2, "note");
	add("second", 2, "note");
	RowPtr row(t.get(&t, id));
	expect_added_row(row.get(), "first");
	// Both rows have this remark; the one with the lower id is expected. The reset also frees the
	// row fetched before.
	row.reset(t.find(&t, COL_REMARK, s("note")));
	expect_added_row(row.get(), "first");

	db_result_t res{};
	ASSERT_TRUE(t.find_all(&t, COL_PERIOD_TYPE, i(2), &res));
	// In id order, the order in which find_all lists its rows.
	const char *names[] = {"first", "second"};
	int n = 0;
	struct list_head *pos;
	list_for_each(pos, &res.rows)
		expect_added_row(list_entry(pos, db_row_t, link), names[n++]);
	EXPECT_EQ(n, 2);
	res.free(&res);
}

TEST_F(StoreTest, UpdateRowWritesACompactRowAndRefusesOneOfFewerColumns)
{
	int id = add("kept", 2, "note");
	db_result_t res{};
	ASSERT_TRUE(t.all(&t, &res));
	// The list holds exactly one row here; with an empty list this would point at the list head
	// instead of a row.
	db_row_t *row = list_entry(res.rows.next, db_row_t, link);
	row->values[COL_SCALE].f = 2.5f;
	// Only the pointer changes. The literal is not part of the row's block, so freeing the result
	// does not touch it.
	row->values[COL_REMARK].s = const_cast<char *>("edited");
	EXPECT_TRUE(t.update_row(&t, row));
	// Has to follow update_row, because the row belongs to the result.
	res.free(&res);
	RowPtr again(t.get(&t, id));
	ASSERT_TRUE(again);
	EXPECT_FLOAT_EQ(again->values[COL_SCALE].f, 2.5f);
	EXPECT_STREQ(again->values[COL_REMARK].s, "edited");
	EXPECT_STREQ(again->values[COL_NAME].s, "kept");

	/* a row of another table ends before this table's columns do */
	static const db_col_t cols[] = {{0, "phone", DB_COL_STR, 1, 16}};
	db_table_t other{};
	ASSERT_TRUE(db_table_init(test_db, &other, "auth-other", cols, 1));
	db_val_t v[1] = {s("123")};
	int other_id = other.add(&other, v);
	// With equal ids the refusal below cannot come from a missing row; only the column count is
	// left as the reason.
	ASSERT_EQ(other_id, id);
	RowPtr foreign(other.get(&other, other_id));
	ASSERT_TRUE(foreign);
	// The refusal is logged to stdout, and the message has to mention the columns.
	testing::internal::CaptureStdout();
	EXPECT_FALSE(t.update_row(&t, foreign.get()));
	EXPECT_NE(testing::internal::GetCapturedStdout().find("columns"), std::string::npos);
	EXPECT_EQ(name_of(id), "kept");
}

} // namespace
} // namespace storetest
