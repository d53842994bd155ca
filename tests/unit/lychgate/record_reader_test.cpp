// The reader of "~" records every bus parser uses.
#include <gtest/gtest.h>

#include <string>

#include "lychgate/core/payload.h"
#include "lychgate/core/record_reader.h"

namespace {

const std::string han = "\xe4\xb8\xad";	// U+4E2D, 3 bytes

TEST(RecordReader, TextFieldsInTurnCountCharacters)
{
	std::string record = "Web~" + han + han + "~x";
	RecordReader r(record.c_str());
	char type[text_field_size(3)], name[text_field_size(2)], last[text_field_size(1)];
	EXPECT_TRUE(r.read_text(type, sizeof(type), 3));
	EXPECT_TRUE(r.read_text(name, sizeof(name), 2));
	EXPECT_TRUE(r.read_text(last, sizeof(last), 1));
	EXPECT_TRUE(r.at_end());
	EXPECT_STREQ(type, "Web");
	EXPECT_EQ(name, han + han);
	EXPECT_STREQ(last, "x");
}

TEST(RecordReader, AnEmptyOrOverLongFieldStopsTheReading)
{
	for (const char *record : {"a~~c", "a~bcd~c", "~b~c", "a"}) {
		SCOPED_TRACE(record);
		RecordReader r(record);
		char a[text_field_size(2)], b[text_field_size(2)], c[text_field_size(2)];
		bool read = r.read_text(a, sizeof(a), 2) && r.read_text(b, sizeof(b), 2);
		EXPECT_FALSE(read);
		EXPECT_FALSE(r.read_text(c, sizeof(c), 2)) << "nothing is read past the failure";
		EXPECT_STREQ(c, "");
		EXPECT_FALSE(r.at_end());
	}
}

TEST(RecordReader, AnOverLongFieldMayBeReadCut)
{
	RecordReader r("abcd~7");
	char field[text_field_size(2)];
	bool cut = false;
	ASSERT_TRUE(r.read_text_cut(field, sizeof(field), 2, &cut));
	EXPECT_TRUE(cut);
	EXPECT_STREQ(field, "ab");
	int id = 0;
	EXPECT_TRUE(r.read_id(&id) && r.at_end());
	EXPECT_EQ(id, 7);

	RecordReader empty("~7");
	EXPECT_FALSE(empty.read_text_cut(field, sizeof(field), 2, &cut));
	EXPECT_FALSE(cut);
}

TEST(RecordReader, AnIdIsDigitsThatFitAnIntWithNothingAfterThem)
{
	struct Case {
		const char *record;
		bool read;	// read_id() and at_end()
		int id;		// what read_id() left
	} cases[] = {
		{"7", true, 7},
		{"0", true, 0},
		{"2147483647", true, 2147483647},
		{"7\r\n", true, 7},
		{"007", true, 7},
		{"2147483648", false, 0},
		{"99999999999999999999", false, 0},
		{"", false, 0},
		{"-7", false, 0},
		{"+7", false, 0},
		{" 7", false, 0},
		{"7 ", false, 7},
		{"7x", false, 7},
		{"7~", false, 7},
		{"7~more", false, 7},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.record);
		RecordReader r(c.record);
		int id = 0;
		bool read = r.read_id(&id);
		EXPECT_EQ(read && r.at_end(), c.read);
		EXPECT_EQ(id, c.id);
	}
}

TEST(RecordReader, ARecordMayCloseItsLastField)
{
	int id = 0;
	RecordReader closed("7~");
	EXPECT_TRUE(closed.read_id(&id) && closed.at_end(true));
	RecordReader open("7");
	EXPECT_TRUE(open.read_id(&id) && open.at_end(true));
	RecordReader more("7~~");
	EXPECT_FALSE(more.read_id(&id) && more.at_end(true));
}

} // namespace
