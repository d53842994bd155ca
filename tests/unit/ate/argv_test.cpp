/*
 * Checks how getArgv cuts a command line into words inside the caller's own buffer. Each table row
 * is copied to writable memory and split there; then the returned count and the pointers left in
 * the vector are compared separately, because the two can disagree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ate/ate.h"

namespace {

struct SplitCase {
	const char *name;
	std::string text;
	// What getArgv returns. An unmatched quote gives 0 here although four words are already in the
	// vector.
	int count;
	std::vector<std::string> words;	/* the vector's non-null entries */
};

// words_of(3) is "w0 w1 w2", and first_words(3) holds the same three words.
std::string words_of(int n)
{
	std::string t;
	for (int i = 0; i < n; i++)
		t += (i ? " w" : "w") + std::to_string(i);
	return t;
}

std::vector<std::string> first_words(int n)
{
	std::vector<std::string> w;
	for (int i = 0; i < n; i++)
		w.push_back("w" + std::to_string(i));
	return w;
}

const SplitCase split_cases[] = {
	{"empty", "", 0, {}},
	{"one_word", "envram", 1, {"envram"}},
	{"runs_of_spaces", "nvram  set   SSID", 3, {"nvram", "set", "SSID"}},
	{"trailing_spaces", "ledtest on   ", 2, {"ledtest", "on"}},
	{"leading_spaces_give_empty_first_word", "  ledtest on", 3, {"", "ledtest", "on"}},
	{"quoted_space_stays_in_word", "nvram set SSID \"My Net\"", 4, {"nvram", "set", "SSID", "\"My Net\""}},
	{"quote_inside_word", "a b=\"x y\"z c", 3, {"a", "b=\"x y\"z", "c"}},
	{"unmatched_quote_counts_zero", "nvram set SSID \"abc def", 0,
	 {"nvram", "set", "SSID", "\"abc def"}},
	{"tabs_are_word_characters", "a\tb c", 2, {"a\tb", "c"}},
	{"forty_words_give_32", words_of(40), 32, first_words(32)},
	{"exactly_32", words_of(32), 32, first_words(32)},
};

class GetArgv : public ::testing::TestWithParam<SplitCase> {};

TEST_P(GetArgv, SplitsInPlace)
{
	const SplitCase &c = GetParam();
	std::vector<char> text(c.text.begin(), c.text.end());
	text.push_back('\0');
	char *argv[ATE_MAX_ARGS];
	// Cleared beforehand because the loop below takes the first null pointer as the end of the
	// words.
	memset(argv, 0, sizeof(argv));
	EXPECT_EQ(getArgv(text.data(), argv), c.count);
	std::vector<std::string> got;
	for (int i = 0; i < ATE_MAX_ARGS && argv[i]; i++)
		got.push_back(argv[i]);
	EXPECT_EQ(got, c.words);
}

INSTANTIATE_TEST_SUITE_P(Cases, GetArgv, ::testing::ValuesIn(split_cases),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
