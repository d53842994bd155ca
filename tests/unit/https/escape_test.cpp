/*
 * Checks which bytes url_encode escapes, that long and binary texts survive a round trip through
 * percent_decode, and that it works on a second thread. Results pass through take(), which copies
 * and frees them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

#include "sysutil.h"

namespace {

// Takes ownership of `text`. Null becomes a visible marker, since a std::string cannot be built
// from a null pointer.
std::string take(char *text)
{
	std::string s = text ? text : "<null>";
	free(text);
	return s;
}

/* What a query decoder does: %XX to the byte, everything else as it is. */
std::string percent_decode(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		// A cut-off escape such as "%4" is kept as text. For "%7E" the two digits give byte 0x7E,
		// and the skip of 2 plus the loop's own step passes all three characters.
		if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
		    isxdigit(static_cast<unsigned char>(s[i + 2]))) {
			out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
			i += 2;
		} else {
			out += s[i];
		}
	}
	return out;
}

TEST(UrlEncode, EscapesAllButUnreservedAndTheFieldSeparator)
{
	struct {
		std::string text, want;
	} cases[] = {
		{"", ""},
		{"AZaz09-._", "AZaz09-._"},
		{"a b&c=d~e", "a%20b%26c%3Dd%7Ee"},
		{"+8613800000000", "%2B8613800000000"},
		{"100%", "100%25"},
		{"/?#[]@!$'()*,;", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B"},
		{"验证码", "%E9%AA%8C%E8%AF%81%E7%A0%81"},
		{"\r\n\x01\x7f\xff", "%0D%0A%01%7F%FF"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(take(url_encode(c.text.c_str())), c.want) << c.text;
	EXPECT_EQ(url_encode(nullptr), nullptr);
}

TEST(UrlEncode, LongAndBinaryTextsDecodeBackWhole)
{
	std::string all;
	// Starts at 1 because a zero byte would end the C string.
	for (int i = 1; i < 256; i++)
		all += static_cast<char>(i);
	std::string text = all + std::string(20000, '~') + all;
	std::string encoded = take(url_encode(text.c_str()));
	EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._%"),
		  std::string::npos);
	EXPECT_EQ(percent_decode(encoded), text);
}

TEST(UrlEncode, WorksOnAnyThread)
{
	std::string got;
	std::thread t([&] { got = take(url_encode("a b")); });
	t.join();
	EXPECT_EQ(got, "a%20b");
}

} // namespace
