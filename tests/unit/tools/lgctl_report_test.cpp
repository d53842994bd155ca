// lgctl's table and JSON forms of a report.
#include <gtest/gtest.h>

#include "tools/lgctl/report.h"

namespace {

lgctl::Report users()
{
	lgctl::Report r;
	r.names = {"user", "ip", "account"};
	// One flag for each column. The cells are all strings, so this flag is what lets the JSON form
	// write account without quotes.
	r.numeric = {false, false, true};
	r.rows = {{"zoë", "10.0.0.2", "7"}, {"a", "10.0.0.10", "12"}};
	return r;
}

TEST(LgctlReport, TableAlignsColumnsByCharacters)
{
	// "zoë" is four bytes but three characters wide
	EXPECT_EQ(lgctl::as_table(users()),
		  "user  ip         account\n"
		  "zoë   10.0.0.2   7\n"
		  "a     10.0.0.10  12\n");
}

TEST(LgctlReport, TableGivesWideCharactersTwoColumns)
{
	lgctl::Report r = users();
	r.rows = {{"访客", "10.0.0.2", "1"}, {"abcde", "10.0.0.3", "2"}};
	EXPECT_EQ(lgctl::as_table(r),
		  "user   ip        account\n"
		  "访客   10.0.0.2  1\n"
		  "abcde  10.0.0.3  2\n");
}

TEST(LgctlReport, TableShowsControlCharactersAsQuestionMarks)
{
	lgctl::Report r = users();
	r.rows = {{"x\n\x1b[2Jy", "10.0.0.2", "1"}};
	EXPECT_EQ(lgctl::as_table(r),
		  "user     ip        account\n"
		  "x??[2Jy  10.0.0.2  1\n");
}

TEST(LgctlReport, EmptyReportIsItsHeaderOrAnEmptyArray)
{
	lgctl::Report r = users();
	r.rows.clear();
	EXPECT_EQ(lgctl::as_table(r), "user  ip  account\n");
	EXPECT_EQ(lgctl::as_json(r), "[]\n");
}

// The quote and the newline come out as JSON escapes, not as question marks as in the table.
TEST(LgctlReport, JsonKeepsTextAsGivenAndNumbersAsNumbers)
{
	lgctl::Report r = users();
	r.rows = {{"q\"\n", "10.0.0.2", "7"}};
	EXPECT_EQ(lgctl::as_json(r), "[{\n\t\t\"user\":\t\"q\\\"\\n\",\n\t\t\"ip\":\t\"10.0.0.2\",\n\t\t\"account\":\t7\n\t}]\n");
}

} // namespace
