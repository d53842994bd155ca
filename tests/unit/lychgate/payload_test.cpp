#include <gtest/gtest.h>

#include <string>

#include "lychgate/core/payload.h"

namespace {

std::string repeat(const std::string &s, int n)
{
	std::string out;
	for (int i = 0; i < n; i++)
		out += s;
	return out;
}

const std::string han = "\xe4\xb8\xad";		// U+4E2D, 3 bytes
const std::string smile = "\xf0\x9f\x98\x80";	// U+1F600, 4 bytes

// A field is whole when it holds something and ends, at a separator or the end of the text, within
// the limit. rest starts at the separator itself, which the reading leaves in place.
struct FieldCase {
	const char *why;
	std::string text;
	size_t max_chars;
	std::string field;	/* what is copied */
	bool whole;
	std::string rest;	/* where the reading stopped */
	const char *ends = "~";
	size_t size = 0;	/* 0: text_field_size(max_chars) */
};

TEST(ReadTextField, CountsCharactersNeverSplitsOneAndStopsWhereTheFieldEnds)
{
	// With a limit of 4, "abcde~x" gives "abcd", isn't whole and stops at "e~x". Bytes that form
	// no valid character count one each, so a stray lead byte such as 0xf0 can't swallow the '~'
	// after it.
	const FieldCase cases[] = {
		{"ASCII at the limit", "abcd~x", 4, "abcd", true, "~x"},
		{"ASCII over the limit", "abcde~x", 4, "abcd", false, "e~x"},
		{"last field, text ends", "abc", 4, "abc", true, ""},
		{"empty field", "~x", 4, "", false, "~x"},
		{"empty text", "", 4, "", false, ""},
		{"3-byte characters at the limit", repeat(han, 32) + "~x", 32, repeat(han, 32), true, "~x"},
		{"3-byte characters over the limit", repeat(han, 33) + "~x", 32, repeat(han, 32), false, han + "~x"},
		{"4-byte characters at the limit", repeat(smile, 3), 3, repeat(smile, 3), true, ""},
		{"4-byte characters over the limit", repeat(smile, 4), 3, repeat(smile, 3), false, smile},
		{"mixed widths", "a" + han + smile + "b~", 4, "a" + han + smile + "b", true, "~"},
		{"invalid bytes count one each", "\xff\xfe\x80~", 3, "\xff\xfe\x80", true, "~"},
		{"invalid bytes over the limit", "\xff\xfe\x80\x81", 3, "\xff\xfe\x80", false, "\x81"},
		{"cut sequence counts per byte", "\xe4\xb8~", 2, "\xe4\xb8", true, "~"},
		{"cut sequence over the limit", "\xe4\xb8~", 1, "\xe4", false, "\xb8~"},
		{"lead byte never takes the separator", "\xf0~x", 4, "\xf0", true, "~x"},
		{"overlong form is two characters", "\xc0\xaf~", 1, "\xc0", false, "\xaf~"},
		{"surrogate is three characters", "\xed\xa0\x80", 2, "\xed\xa0", false, "\x80"},
		{"past U+10FFFF is four characters", "\xf4\x90\x80\x80", 1, "\xf4", false, "\x90\x80\x80"},
		{"line end closes a last field", "a~b\r\nc", 10, "a~b", true, "\r\nc", "\r\n"},
		{"line end first: empty", "\nx", 10, "", false, "\nx", "\r\n"},
		{"a small buffer bounds in bytes", han + han, 4, han, false, han, "~", 4},
	};
	for (const FieldCase &c : cases) {
		SCOPED_TRACE(c.why);
		// The default size has to fit max_chars characters of four bytes and the NUL. The row with
		// size 4 has room for one 3-byte character, so the second is left out whole.
		size_t size = c.size ? c.size : text_field_size(c.max_chars);
		// The filler also shows a missing NUL, as the text would then run on into it.
		std::string buf(size + 1, '\x55');	// one guard byte past the field
		const char *p = c.text.c_str();
		EXPECT_EQ(read_text_field(&p, &buf[0], size, c.max_chars, c.ends), c.whole);
		EXPECT_EQ(std::string(buf.c_str()), c.field);
		EXPECT_EQ(std::string(p), c.rest);
		EXPECT_EQ(buf[size], '\x55');
	}
}

TEST(ReadTextField, FieldsOfARecordInTurn)
{
	// Twelve 3-byte characters are 36 bytes: over 32 as bytes, well within 32 as characters.
	std::string text = "Web~" + repeat(han, 12) + "~10.0.0.2";
	const char *p = text.c_str();
	char type[text_field_size(15)], name[text_field_size(32)];
	// The separator is taken only after a whole field; a cut one would leave the pointer in the
	// middle of the name.
	ASSERT_TRUE(read_text_field(&p, type, sizeof(type), 15) && take_separator(&p));
	ASSERT_TRUE(read_text_field(&p, name, sizeof(name), 32) && take_separator(&p));
	EXPECT_STREQ(type, "Web");
	EXPECT_EQ(name, repeat(han, 12));
	EXPECT_STREQ(p, "10.0.0.2");
	EXPECT_FALSE(take_separator(&p));
	EXPECT_STREQ(p, "10.0.0.2") << "no separator: nothing taken";
}

TEST(ReadLoginPortalId, SixthFieldAfterFiveThatHoldSomething)
{
	struct Case {
		std::string request;
		bool read;
		int id;
	} cases[] = {
		{"a~b~c~d~e~7", true, 7},
		{"a~b~c~d~e~7\r\n", true, 7},
		{"a~b~c~d~e~7~more", true, 7},	// the fields after it are the login's to judge
		{std::string(200, 'a') + "~b~c~d~e~7", true, 7},	// the fields before: any length
		// the id is digits that end its field
		{"a~b~c~d~e~7x", false, 7},
		{"a~b~c~d~e~ 7", false, 0},
		{"a~b~c~d~e~-7", false, 0},
		{"a~b~c~d~e~2147483648", false, 0},
		{"a~~c~d~e~7", false, 0},	// an empty field
		{"a~b~c~d~e", false, 0},
		{"a~b~c~d~e~", false, 0},
		{"a~b~c~d~e~x", false, 0},
		{"", false, 0},
	};
	for (const Case &c : cases) {
		int id = 0;
		EXPECT_EQ(read_login_portal_id(c.request.c_str(), &id), c.read) << c.request;
		EXPECT_EQ(id, c.id) << c.request;
	}
}

} // namespace
