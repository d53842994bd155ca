/*
 * Exercises three text helpers from sysutil.h: placeholder replacement, conversion from UTF-8 to a
 * named character set, and Base64 encoding. The tests are mostly tables of inputs and wanted
 * results run in a loop. The first two helpers return heap text that the caller frees, or NULL for
 * a refusal, so take() copies and frees a result in one step and turns NULL into visible text.
 * b64_encode() writes into a caller's buffer and returns a length, so its tests also look at the
 * bytes around the end of that buffer.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sysutil.h"

namespace {

/* Takes a returned text; "<null>" for NULL. */
std::string take(char *text)
{
	std::string s = text ? text : "<null>";
	// free() accepts NULL, so a refused call needs no branch here; the copy is made first because
	// it reads from text.
	free(text);
	return s;
}

struct ReplaceCase {
	const char *text, *pattern, *replacement, *want;
};

TEST(StrReplace, ReplacesEveryOccurrence)
{
	const std::string long_text = std::string(5000, 'a') + "$$CODE$$" + std::string(5000, 'b');
	// Matches are taken from the left and do not overlap: in "aaa" the pattern "aa" matches at
	// index 0, the search goes on at index 2, and the last "a" stays, giving "ba".
	const ReplaceCase cases[] = {
		{"code: $$CODE$$.", "$$CODE$$", "1234", "code: 1234."},
		{"$$CODE$$ and $$CODE$$", "$$CODE$$", "42", "42 and 42"},
		{"no placeholder", "$$CODE$$", "1", "no placeholder"},
		{"", "$$CODE$$", "1", ""},
		{"$$CODE$$", "$$CODE$$", "", ""},
		/* a replacement holding the pattern is not searched again */
		{"x-x", "x", "xx", "xx-xx"},
		{"aaa", "aa", "b", "ba"},
		/* '%' in either text is copied, never read as a format */
		{"http://h/?to=$$PHONENUM$$&m=%s%n", "$$PHONENUM$$", "%d", "http://h/?to=%d&m=%s%n"},
		{"验证码$$CODE$$", "$$CODE$$", "码", "验证码码"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(take(str_replace(c.text, c.pattern, c.replacement)), c.want) << c.text;
	EXPECT_EQ(take(str_replace(long_text.c_str(), "$$CODE$$", "9")),
		  std::string(5000, 'a') + "9" + std::string(5000, 'b'));
}

TEST(StrReplace, RefusesMissingArgumentsAndEmptyPattern)
{
	EXPECT_EQ(str_replace(nullptr, "a", "b"), nullptr);
	EXPECT_EQ(str_replace("a", nullptr, "b"), nullptr);
	EXPECT_EQ(str_replace("a", "a", nullptr), nullptr);
	// An empty pattern would match everywhere without using up any text, so it is refused with
	// NULL instead of returning a copy.
	EXPECT_EQ(str_replace("abc", "", "x"), nullptr);
}

struct ChineseCase {
	const char *charset, *text;
	const char *want_hex;	/* nullptr: refused */
};

std::string hex(const std::string &s)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	// The unsigned type keeps bytes above 0x7f positive as indexes: 0xd1 gives digits[13] and
	// digits[1], "d1".
	for (unsigned char c : s) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

TEST(EncodeChinese, ConvertsUtf8ToTheNamedSet)
{
	const std::string many = [] {
		std::string s;
		for (int i = 0; i < 2000; i++)
			s += "验证码";
		return s;
	}();
	const ChineseCase cases[] = {
		{"gb2312", "验证码", "d1e9d6a4c2eb"},
		{"GB2312", "中文abc 123", "d6d0cec461626320313233"},
		{"gbk", "中文", "d6d0cec4"},
		{"gb2312", "", ""},
		{"gb2312", "plain ASCII", "706c61696e204153434949"},
		/* the euro sign is not in GB2312: nothing half converted */
		{"gb2312", "price 5€", nullptr},
		/* not UTF-8 */
		{"gb2312", "\xff\xfe", nullptr},
		{"gb2312", "\xe9\xaa", nullptr},
		{"no-such-charset", "abc", nullptr},
	};
	for (const auto &c : cases) {
		char *out = encode_chinese(c.charset, c.text);
		if (!c.want_hex) {
			EXPECT_EQ(out, nullptr) << c.text;
			// EXPECT_EQ does not stop the test, so text returned where NULL was wanted is still
			// released.
			free(out);
			continue;
		}
		// ASSERT stops here on NULL; going on would compare the hex of "<null>".
		ASSERT_NE(out, nullptr) << c.text;
		EXPECT_EQ(hex(take(out)), c.want_hex) << c.text;
	}
	std::string long_out = take(encode_chinese("gb2312", many.c_str()));
	// Each copy holds three characters: nine bytes in UTF-8, six in GB2312, so 18000 bytes go in
	// and 12000 come out.
	EXPECT_EQ(long_out.size(), 2000u * 6u);
	EXPECT_EQ(hex(long_out.substr(0, 6)), "d1e9d6a4c2eb");
	EXPECT_EQ(encode_chinese(nullptr, "a"), nullptr);
	EXPECT_EQ(encode_chinese("gb2312", nullptr), nullptr);
}

/* Base64 the reference way, for the long and binary cases. */
std::string reference_b64(const std::string &data)
{
	// EVP_EncodeBlock writes four characters per started group of three bytes and a NUL it does
	// not count. For 256 bytes that is 344 + 1, and the buffer has 85 * 4 + 8 = 348.
	std::vector<unsigned char> out(data.size() / 3 * 4 + 8);
	int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(data.data()),
				static_cast<int>(data.size()));
	return std::string(reinterpret_cast<char *>(out.data()), static_cast<size_t>(n));
}

struct B64Case {
	std::string data;
	std::string want;
};

TEST(B64Encode, EncodesWholeInputWhenItFits)
{
	std::string binary;
	for (int i = 0; i < 256; i++)
		binary += static_cast<char>(i);
	const std::string long_text(3000, 'z');
	const B64Case cases[] = {
		{"", ""},
		{"f", "Zg=="},
		{"fo", "Zm8="},
		{"foo", "Zm9v"},
		{"foobar", "Zm9vYmFy"},
		{"验证码", "6aqM6K+B56CB"},
		{std::string("\0\xff\0", 3), "AP8A"},
		{binary, reference_b64(binary)},
		{long_text, reference_b64(long_text)},
	};
	for (const auto &c : cases) {
		// The text plus its NUL is the smallest size that still gets the whole result.
		std::vector<char> out(c.want.size() + 1, '#');
		EXPECT_EQ(b64_encode(c.data.data(), c.data.size(), out.data(), out.size()),
			  static_cast<int>(c.want.size()));
		EXPECT_EQ(std::string(out.data()), c.want);
	}
}

TEST(B64Encode, CutsToWholeGroupsLikeSnprintf)
{
	const std::string data = "foobarbaz!";	/* "Zm9vYmFyYmF6IQ==", 16 characters */
	struct {
		size_t size;
		const char *want;
	} cases[] = {
		{1, ""}, {4, ""}, {5, "Zm9v"}, {8, "Zm9v"}, {9, "Zm9vYmFy"}, {16, "Zm9vYmFyYmF6"},
		{17, "Zm9vYmFyYmF6IQ=="},
	};
	// A buffer takes (size - 1) / 4 whole groups beside the NUL: size 8 holds one, size 9 holds
	// two. The return value stays 16, the full length, so a caller sees a cut when the result is
	// not less than the size it passed.
	for (const auto &c : cases) {
		// The extra bytes keep out[c.size] inside the vector, and the '#' fill shows a write
		// beyond the size passed.
		std::vector<char> out(c.size + 8, '#');
		EXPECT_EQ(b64_encode(data.data(), data.size(), out.data(), c.size), 16) << c.size;
		EXPECT_EQ(std::string(out.data()), c.want) << c.size;
		EXPECT_EQ(out[c.size], '#') << "wrote past the buffer of " << c.size;
	}
	char untouched = '#';
	// With size 0 not even the NUL is written, but the full length is still returned.
	EXPECT_EQ(b64_encode(data.data(), data.size(), &untouched, 0), 16);
	EXPECT_EQ(untouched, '#');
	EXPECT_EQ(b64_encode(nullptr, 1, &untouched, 1), -1);
	EXPECT_EQ(b64_encode("a", 1, nullptr, 1), -1);
}

} // namespace
