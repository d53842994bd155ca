/*
 * Goes through the row operations of a table handle: add, get, set, find, select, update, delete
 * and increment. StoreTest supplies a fresh database with an empty table for each test;
 * StoreFileTest adds a raw connection, used to see what is really in the file or to change it
 * behind the store's back. Rows returned singly are owned by RowPtr, while a result list must be
 * released once through its own free function, which take_names does. Failures show as 0, false or
 * null and must leave the stored rows unchanged.
 */
#include <string.h>

#include <memory>

#include "raw_db.h"
#include "store_fixture.h"

namespace storetest {
namespace {

/* The store's cases with a connection of another service on the same file. */
class StoreFileTest : public StoreTest {
protected:
	// Opened at the first use, when SetUp has already created the file and the table. Later calls
	// return the same connection.
	testsupport::RawDb &raw()
	{
		if (!raw_)
			raw_ = std::make_unique<testsupport::RawDb>(root.host("/cfg/db/auth.db"));
		return *raw_;
	}
	// Reads past the store, which shows whether a text was cut when written or only when fetched.
	// "<no row>" cannot be mistaken for an empty remark.
	std::string remark_in_file(int id)
	{
		auto v = raw().column("SELECT \"remark\" FROM \"auth-test\" WHERE id = " + std::to_string(id));
		return v.empty() ? "<no row>" : v[0];
	}

private:
	// A member of the derived class, so it is closed before the base class's device root is
	// destroyed.
	std::unique_ptr<testsupport::RawDb> raw_;
};

TEST_F(StoreTest, AddedRowReadsBackByItsId)
{
	char name[] = "alice";
	Values v(name, 2, "note");
	int id = t.add(&t, v.v);
	ASSERT_NE(id, 0);
	strcpy(name, "XXXXX");	/* the store has its own copy */

	RowPtr row(t.get(&t, id));
	ASSERT_TRUE(row);
	EXPECT_EQ(row->id, id);
	expect_added_row(row.get(), "alice");
	/* Strings live in the row's own block, released by the one free(). */
	EXPECT_GE(row->values[COL_NAME].s, row->data);
	EXPECT_GE(row->values[COL_REMARK].s, row->data);
}

TEST_F(StoreTest, GetOfMissingIdIsNull)
{
	EXPECT_EQ(t.get(&t, 42), nullptr);
}

TEST_F(StoreTest, SetAndSetColWriteByIdAndFailOnMissingRow)
{
	int id = add("bob", 1);
	Values v("bobby", 3, "new");
	EXPECT_TRUE(t.set(&t, id, v.v));
	EXPECT_TRUE(t.set_col(&t, id, COL_WEB_AUTH_ID, i(99)));
	RowPtr row(t.get(&t, id));
	ASSERT_TRUE(row);
	EXPECT_STREQ(row->values[COL_NAME].s, "bobby");
	EXPECT_EQ(row->values[COL_PERIOD_TYPE].i, 3);
	EXPECT_EQ(row->values[COL_WEB_AUTH_ID].i, 99);

	// An id that no row has. A write to it must fail and not insert a row, which the count at the
	// end confirms.
	EXPECT_FALSE(t.set(&t, id + 100, v.v));
	EXPECT_FALSE(t.set_col(&t, id + 100, COL_PERIOD_TYPE, i(1)));
	// COL_NUM is one past the last column, the smallest index that is out of range.
	EXPECT_FALSE(t.set_col(&t, id, COL_NUM, i(1)));
	EXPECT_EQ(t.count(&t), 1);
}

TEST_F(StoreTest, UpdateRowWritesBackAFetchedRow)
{
	int id = add("carol", 1);
	RowPtr row(t.find(&t, COL_NAME, s("carol")));
	ASSERT_TRUE(row);
	row->values[COL_PERIOD_TYPE].i = 3;
	// Points the row at a literal. This is allowed because update_row reads the text during the
	// call and RowPtr frees only the row's own block.
	row->values[COL_REMARK].s = const_cast<char *>("edited");
	EXPECT_TRUE(t.update_row(&t, row.get()));
	RowPtr again(t.get(&t, id));
	ASSERT_TRUE(again);
	EXPECT_EQ(again->values[COL_PERIOD_TYPE].i, 3);
	EXPECT_STREQ(again->values[COL_REMARK].s, "edited");
}

TEST_F(StoreTest, DelByIdFailsForMissingRow)
{
	int id = add("dave");
	EXPECT_TRUE(t.del(&t, id));
	EXPECT_EQ(t.get(&t, id), nullptr);
	EXPECT_FALSE(t.del(&t, id));
	EXPECT_EQ(t.count(&t), 0);
}

TEST_F(StoreTest, RowIdsStayValidReferencesAfterOtherRowsGo)
{
	int a = add("a"), b = add("b"), c = add("c");
	ASSERT_TRUE(t.del(&t, b));
	EXPECT_EQ(name_of(a), "a");
	EXPECT_EQ(name_of(c), "c");
	/* A deleted id is never handed out again, so a stale reference finds nothing. */
	ASSERT_TRUE(t.del(&t, c));
	int d = add("d");
	// c had the highest id when it was deleted. SQLite by default gives a new row the highest
	// existing id plus one, which would hand out c's id again.
	EXPECT_GT(d, c);
	EXPECT_EQ(t.get(&t, c), nullptr);
	// An emptied table must not start again at 1 either, or old references could match new rows.
	ASSERT_TRUE(t.clear(&t));
	EXPECT_GT(add("e"), d);
}

TEST_F(StoreTest, FindGivesTheFirstMatchByRowId)
{
	// A row of another type comes first, so returning simply the first row of the table would
	// fail.
	add("x", 5);
	int first = add("y", 2);
	add("z", 2);
	RowPtr row(t.find(&t, COL_PERIOD_TYPE, i(2)));
	ASSERT_TRUE(row);
	EXPECT_EQ(row->id, first);
	EXPECT_STREQ(row->values[COL_NAME].s, "y");

	row.reset(t.find(&t, COL_NAME, s("z")));
	ASSERT_TRUE(row);
	EXPECT_EQ(row->values[COL_PERIOD_TYPE].i, 2);

	EXPECT_EQ(t.find(&t, COL_PERIOD_TYPE, i(4)), nullptr);
	EXPECT_EQ(t.find(&t, COL_NAME, s("nobody")), nullptr);
	// A column number below 0 is answered with null, like a value that is not found.
	EXPECT_EQ(t.find(&t, -1, i(2)), nullptr);
}

// A lookup by one column and the names it must match, in id order. An empty list means no match.
struct Match {
	int col;
	db_val_t val;
	std::vector<std::string> names;
};

// The same column and value go to three calls, which must agree. For period type 2 find_all gives
// b and d, count_by gives 2, and del_by leaves 4 - 2 = 2 rows. With no match the calls still
// succeed, and "C" does not match "c" because case counts.
TEST_F(StoreTest, FindAllCountByAndDelByAgreeOnMatches)
{
	const Match cases[] = {
		{COL_PERIOD_TYPE, i(2), {"b", "d"}},
		{COL_PERIOD_TYPE, i(1), {"a"}},
		{COL_PERIOD_TYPE, i(9), {}},
		{COL_REMARK, s("shared"), {"a", "b"}},
		{COL_NAME, s("c"), {"c"}},
		{COL_NAME, s("C"), {}},
	};
	for (const Match &m : cases) {
		SCOPED_TRACE("column " + std::to_string(m.col));
		// Removes what the previous case left, so each starts with the same four rows.
		ASSERT_TRUE(t.clear(&t));
		add("a", 1, "shared");
		add("b", 2, "shared");
		add("c", 3, "own");
		add("d", 2, "");

		db_result_t res{};
		ASSERT_TRUE(t.find_all(&t, m.col, m.val, &res));
		// Has to come before take_names, which frees the result.
		EXPECT_EQ(res.row_num, static_cast<int>(m.names.size()));
		EXPECT_EQ(take_names(res), m.names);
		EXPECT_EQ(t.count_by(&t, m.col, m.val), static_cast<int>(m.names.size()));

		EXPECT_TRUE(t.del_by(&t, m.col, m.val));
		EXPECT_EQ(t.count(&t), 4 - static_cast<int>(m.names.size()));
		EXPECT_EQ(t.count_by(&t, m.col, m.val), 0);
	}
}

TEST_F(StoreTest, AllListsRowsInIdOrderWithColumnNames)
{
	db_result_t res{};
	ASSERT_TRUE(t.all(&t, &res));
	EXPECT_EQ(res.row_num, 0);
	// With no rows the call succeeds and the list is a valid empty one, so callers can loop over
	// it and free it without a special case.
	EXPECT_TRUE(list_empty(&res.rows));
	res.free(&res);

	add("first");
	add("second");
	add("third");
	// The earlier free ended the life of this result; it is zeroed to be passed in again like a
	// new one.
	memset(&res, 0, sizeof(res));
	ASSERT_TRUE(t.all(&t, &res));
	EXPECT_EQ(res.inited, 1);
	ASSERT_EQ(res.col_num, COL_NUM);
	for (int c = 0; c < COL_NUM; c++)
		EXPECT_STREQ(res.col_names[c], test_cols[c].name);
	EXPECT_EQ(take_names(res), (std::vector<std::string>{"first", "second", "third"}));
	EXPECT_EQ(t.count(&t), 3);
}

TEST_F(StoreTest, SelectTakesAWhereText)
{
	add("a", 1);
	add("b", 2);
	add("c", 3);
	db_result_t res{};
	// The text is the body of a WHERE clause, with column names in backquotes because they may
	// contain spaces.
	ASSERT_TRUE(t.select(&t, "`period type` >= 2", 0, 0, 0, &res));
	EXPECT_EQ(take_names(res), (std::vector<std::string>{"b", "c"}));

	memset(&res, 0, sizeof(res));
	ASSERT_TRUE(t.select(&t, "(`period type` = 1) OR (`name` = 'c')", 0, 0, 0, &res));
	EXPECT_EQ(take_names(res), (std::vector<std::string>{"a", "c"}));

	memset(&res, 0, sizeof(res));
	// A null text means no condition, so all three rows come back.
	ASSERT_TRUE(t.select(&t, nullptr, 0, 0, 0, &res));
	EXPECT_EQ(res.row_num, 3);
	res.free(&res);
}

TEST_F(StoreTest, BadWhereTextIsRefusedLeavingNothingToFree)
{
	add("a");
	// An unknown column, an expression that breaks off, and a second statement after a valid
	// condition. The last must be refused as a whole, not run up to the semicolon.
	const char *bad[] = {
		"`no such column` = 1",
		"`period type` = ",
		"1; DELETE FROM \"auth-test\"",
	};
	for (const char *where : bad) {
		SCOPED_TRACE(where);
		db_result_t res{};
		EXPECT_FALSE(t.select(&t, where, 0, 0, 0, &res));
		// With no free function set there is nothing for the caller to release after a failure.
		EXPECT_EQ(res.free, nullptr);
		EXPECT_EQ(res.row_num, 0);
		EXPECT_FALSE(t.update(&t, "`period type` = 5", where));
	}
	// The row is still there, so the DELETE did not run, and no update with a bad condition took
	// effect.
	EXPECT_EQ(t.count(&t), 1);
	EXPECT_EQ(t.count_by(&t, COL_PERIOD_TYPE, i(5)), 0);
}

TEST_F(StoreTest, UpdateSetsMatchingRowsOrEveryRow)
{
	add("a", 1);
	add("b", 2);
	add("c", 2);
	// The assignment comes first and the condition second. Here b and c match, so two rows get the
	// 3.
	ASSERT_TRUE(t.update(&t, "`web_auth_id` = 3", "`period type` = 2"));
	EXPECT_EQ(t.count_by(&t, COL_WEB_AUTH_ID, i(3)), 2);
	ASSERT_TRUE(t.update(&t, "`web_auth_id` = 4", nullptr));
	EXPECT_EQ(t.count_by(&t, COL_WEB_AUTH_ID, i(4)), 3);
	// The right-hand side may use the column's current value: 5000000000 becomes 5000000001, which
	// needs more than 32 bits.
	ASSERT_TRUE(t.update(&t, "`expeire-time` = `expeire-time` + 1", "`name` = 'a'"));
	RowPtr row(t.find(&t, COL_NAME, s("a")));
	ASSERT_TRUE(row);
	EXPECT_EQ(row->values[COL_EXPIRE].l, 5000000001LL);
}

TEST_F(StoreTest, AddOrReplaceOverwritesTheRowWithTheSameUniqueKeyKeepingItsId)
{
	int id = add("eve", 1, "old");
	Values v("eve", 3, "new");
	// SQLite's INSERT OR REPLACE would delete the old row and give the new one another id. Keeping
	// the id matters to whatever refers to the row by it.
	EXPECT_EQ(t.add_or_replace(&t, v.v), id);
	EXPECT_EQ(t.count(&t), 1);
	RowPtr row(t.get(&t, id));
	ASSERT_TRUE(row);
	EXPECT_EQ(row->values[COL_PERIOD_TYPE].i, 3);
	EXPECT_STREQ(row->values[COL_REMARK].s, "new");

	// Without a row of that name the call acts as a plain add.
	Values other("frank", 1);
	int id2 = t.add_or_replace(&t, other.v);
	EXPECT_NE(id2, 0);
	EXPECT_NE(id2, id);
	EXPECT_EQ(t.count(&t), 2);
}

TEST_F(StoreTest, AddOfADuplicateUniqueKeyFailsAndIsLogged)
{
	int id = add("gina", 1, "kept");
	// The log goes to stdout. The capture covers just the failing add and ends before the checks,
	// so their messages are not swallowed.
	testing::internal::CaptureStdout();
	int dup = add("gina", 2, "lost");
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(dup, 0);
	EXPECT_NE(log.find("db"), std::string::npos) << log;
	// Part of SQLite's own message for a broken UNIQUE constraint, so the log names the real
	// cause.
	EXPECT_NE(log.find("UNIQUE"), std::string::npos) << log;
	EXPECT_EQ(t.count(&t), 1);
	RowPtr row(t.get(&t, id));
	ASSERT_TRUE(row);
	EXPECT_STREQ(row->values[COL_REMARK].s, "kept");

	/* set may not steal another row's key either */
	int other = add("hank");
	Values v("gina", 1);
	// The name is taken by the first row, so the whole set fails and this row keeps its old name.
	EXPECT_FALSE(t.set(&t, other, v.v));
	EXPECT_EQ(name_of(other), "hank");
}

TEST_F(StoreTest, StringsAreStoredLiterally)
{
	// Quotes, SQL fragments, printf directives, blanks, an empty text and multi-byte characters.
	// All must come back byte for byte, so each has to fit the name column; the longest has 31
	// characters.
	const char *texts[] = {
		"it's",
		"say \"hi\"",
		"x'); DROP TABLE \"auth-test\"; --",
		"' OR '1'='1",
		"`name`",
		"%s%n%d",
		"  two  spaces  ",
		"",
		"\xe4\xbd\xa0\xe5\xa5\xbd",
	};
	for (const char *text : texts) {
		SCOPED_TRACE(text);
		int id = add(text);
		ASSERT_NE(id, 0);
		EXPECT_EQ(name_of(id), text);
		RowPtr row(t.find(&t, COL_NAME, s(text)));
		ASSERT_TRUE(row);
		EXPECT_EQ(row->id, id);
		EXPECT_EQ(t.count_by(&t, COL_NAME, s(text)), 1);
	}
	// One row per text: none was lost, and the DROP TABLE text was stored, not executed.
	EXPECT_EQ(t.count(&t), static_cast<int>(std::size(texts)));
	// Pasted into a statement, this text would match every row; as a bound value it matches none.
	EXPECT_EQ(t.find(&t, COL_NAME, s("' OR '1'='1' --")), nullptr);
}

TEST_F(StoreFileTest, StringsLongerThanTheColumnAreCutToItsLengthInCharacters)
{
	/* the remark column holds 8 characters */
	struct {
		const char *given;
		const char *stored;
	} cases[] = {
		{"abcdefgh", "abcdefgh"},
		{"abcdefghij", "abcdefgh"},
		/* 8 characters in 9 bytes, 24 bytes: they fit */
		{"abcdefg\xc3\xa9", "abcdefg\xc3\xa9"},
		{"一二三四五六七八", "一二三四五六七八"},
		/* cut after the 8th character, never inside one */
		{"一二三四五六七八九", "一二三四五六七八"},
		{"abcdefg\xf0\x9f\x98\x80x", "abcdefg\xf0\x9f\x98\x80"},
		{"abcdefgh\xc3\xa9", "abcdefgh"},
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.given);
		std::string name = "n" + std::to_string(n++);
		int id = add(name.c_str(), 1, c.given);
		RowPtr row(t.get(&t, id));
		ASSERT_TRUE(row);
		EXPECT_STREQ(row->values[COL_REMARK].s, c.stored);
		// A different value in between, so that the next check cannot pass on the text left by
		// add.
		ASSERT_TRUE(t.set_col(&t, id, COL_REMARK, s("x")));
		ASSERT_TRUE(t.set_col(&t, id, COL_REMARK, s(c.given)));
		row.reset(t.get(&t, id));
		EXPECT_STREQ(row->values[COL_REMARK].s, c.stored);
		// The third way to write a text. add, set_col and set must all cut alike.
		Values v(name.c_str(), 1, c.given);
		ASSERT_TRUE(t.set(&t, id, v.v));
		// Taken from the file itself, which shows that the cut happens on writing and not on
		// reading.
		EXPECT_EQ(remark_in_file(id), c.stored);
	}
}

TEST_F(StoreFileTest, TextAnotherWriterStoredLongerIsReadWholeAndSurvivesAWriteBack)
{
	/* 40 characters in a name column of 32, 12 characters in a remark of 8 */
	const std::string name = "abcdefghij一二三四五六七八九十abcdefghijklmnopqrst";
	const std::string remark = "访客账号一二三四五六七八";
	// Inserted past the store, so nothing is cut. The columns not named here keep their defaults.
	raw().exec("INSERT INTO \"auth-test\"(\"name\", \"period type\", \"remark\") VALUES('" + name +
		   "', 1, '" + remark + "')");
	RowPtr row(t.find(&t, COL_NAME, s(name.c_str())));
	ASSERT_TRUE(row);
	EXPECT_EQ(row->values[COL_NAME].s, name);
	EXPECT_EQ(row->values[COL_REMARK].s, remark);
	// A lookup has to match the full text as well: cut to 8 characters, the value would miss this
	// row.
	EXPECT_EQ(t.count_by(&t, COL_REMARK, s(remark.c_str())), 1);

	/* the row's own texts go back as they were read */
	row->values[COL_PERIOD_TYPE].i = 3;
	// Saving a change to one number must not shorten texts that the caller never touched.
	ASSERT_TRUE(t.update_row(&t, row.get()));
	EXPECT_EQ(remark_in_file(row->id), remark);
	EXPECT_EQ(raw().column("SELECT \"name\" FROM \"auth-test\""), std::vector<std::string>{name});

	/* a text the caller puts in is its own write: cut */
	row->values[COL_REMARK].s = const_cast<char *>(remark.c_str());
	// The characters are the same as before, but the pointer now leads outside the row's block, so
	// the remark counts as new and loses its last 4 characters. The name still points into the
	// block and stays whole.
	ASSERT_TRUE(t.update_row(&t, row.get()));
	EXPECT_EQ(remark_in_file(row->id), "访客账号一二三四");
	EXPECT_EQ(raw().column("SELECT \"name\" FROM \"auth-test\""), std::vector<std::string>{name});
}

TEST_F(StoreFileTest, IncColAddsToWhatTheFileHoldsNow)
{
	int id = add("counted");
	RowPtr stale(t.get(&t, id));
	// Changes the row after it was fetched, from 7 to 100.
	raw().exec("UPDATE \"auth-test\" SET \"web_auth_id\" = 100, \"remark\" = 'edited'");
	ASSERT_TRUE(t.inc_col(&t, id, COL_WEB_AUTH_ID, i(5)));
	ASSERT_TRUE(t.inc_col(&t, id, COL_WEB_AUTH_ID, i(-1)));
	// The expiry column is 64 bits wide, so its increment goes in the l member.
	db_val_t big{};
	big.l = 1;
	ASSERT_TRUE(t.inc_col(&t, id, COL_EXPIRE, big));
	RowPtr row(t.get(&t, id));
	ASSERT_TRUE(row);
	// 100 + 5 - 1 = 104. Counting from the value fetched earlier would give 7 + 5 - 1 = 11.
	EXPECT_EQ(row->values[COL_WEB_AUTH_ID].i, 104);
	EXPECT_EQ(row->values[COL_EXPIRE].l, 5000000001LL);
	EXPECT_STREQ(row->values[COL_REMARK].s, "edited");

	// A missing row, a text column and a column out of range are all refused, and the remark keeps
	// its text.
	EXPECT_FALSE(t.inc_col(&t, id + 1, COL_WEB_AUTH_ID, i(1)));
	EXPECT_FALSE(t.inc_col(&t, id, COL_REMARK, i(1)));
	EXPECT_FALSE(t.inc_col(&t, id, COL_NUM, i(1)));
	EXPECT_EQ(remark_in_file(id), "edited");
}

TEST_F(StoreTest, ValueLongerThanTheColumnFindsTheRowItWasStoredAs)
{
	const char *given = "abcdefghij";
	int id = add("long", 1, given);
	// Differs from the stored "abcdefgh" only in the 8th character, so a comparison of fewer
	// characters would match both rows.
	add("other", 1, "abcdefgX");
	RowPtr row(t.find(&t, COL_REMARK, s(given)));
	// The 10 characters given were stored as 8. The caller can still search with the original
	// value and need not know the column's length.
	ASSERT_TRUE(row);
	EXPECT_EQ(row->id, id);
	EXPECT_EQ(t.count_by(&t, COL_REMARK, s(given)), 1);
	db_result_t res{};
	ASSERT_TRUE(t.find_all(&t, COL_REMARK, s(given), &res));
	EXPECT_EQ(take_names(res), std::vector<std::string>{"long"});
	ASSERT_TRUE(t.del_by(&t, COL_REMARK, s(given)));
	EXPECT_EQ(name_of(id), "<none>");
	// The row with "abcdefgX" survives, so del_by compared the full 8 characters too.
	EXPECT_EQ(t.count(&t), 1);
}

TEST_F(StoreTest, NullStringIsStoredAsEmpty)
{
	Values v("ivy", 1);
	v.v[COL_REMARK].s = nullptr;
	int id = t.add(&t, v.v);
	ASSERT_NE(id, 0);
	RowPtr row(t.get(&t, id));
	ASSERT_TRUE(row);
	EXPECT_STREQ(row->values[COL_REMARK].s, "");
	// A null array of values, unlike a null string inside one, is an error and adds no row.
	EXPECT_EQ(t.add(&t, nullptr), 0);
}

} // namespace
} // namespace storetest
