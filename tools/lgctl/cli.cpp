#include "tools/lgctl/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace lgctl {

int fail(const std::string &why)
{
	fprintf(stderr, "lgctl: %s\n", why.c_str());
	return 1;
}

int bad_argument(const std::string &arg, const std::string &why)
{
	fprintf(stderr, "lgctl: bad argument '%s'%s%s\nusage: lgctl [--json] COMMAND ...; see lgctl --help\n",
		arg.c_str(), why.empty() ? "" : ": ", why.c_str());
	return 2;
}

bool Options::parse(const std::vector<std::string> &words, std::string *bad)
{
	for (size_t i = 0; i < words.size(); i++) {
		const std::string &w = words[i];
		if (w.size() < 3 || w.compare(0, 2, "--") != 0) {
			positional_.push_back(w);
			continue;
		}
		if (std::find(flags_.begin(), flags_.end(), w) != flags_.end()) {
			given_[w] = "";
			continue;
		}
		if (std::find(valued_.begin(), valued_.end(), w) == valued_.end() || i + 1 == words.size()) {
			*bad = w;
			return false;
		}
		given_[w] = words[++i];
	}
	return true;
}

std::string Options::get(const std::string &name, const std::string &dflt) const
{
	auto it = given_.find(name);
	return it == given_.end() ? dflt : it->second;
}

bool read_int(const std::string &text, long lo, long hi, int *value)
{
	if (text.empty() || text.size() > 12 || text == "-" ||
	    !std::all_of(text.begin() + (text[0] == '-'), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
		return false;
	errno = 0;
	long v = strtol(text.c_str(), nullptr, 10);
	if (errno || v < lo || v > hi)
		return false;
	*value = static_cast<int>(v);
	return true;
}

long utf8_chars(const std::string &text)
{
	long chars = 0;
	for (size_t i = 0; i < text.size(); chars++) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
		if (!len || i + len > text.size())
			return -1;
		for (size_t k = 1; k < len; k++)
			if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
				return -1;
		i += len;
	}
	return chars;
}

std::string field_refusal(const std::string &text, long max_chars)
{
	long chars = utf8_chars(text);
	if (chars < 0)
		return "is not UTF-8 text";
	if (chars == 0)
		return "is empty";
	if (chars > max_chars)
		return "is longer than " + std::to_string(max_chars) + " characters";
	for (unsigned char c : text)
		if (c < 0x20 || c == 0x7f)
			return "holds a control character";
	if (text.find('~') != std::string::npos)
		return "holds \"~\", the bus records' separator";
	return "";
}

std::string secret_value(const std::string &given)
{
	if (given != "-")
		return given;
	std::string line;
	std::getline(std::cin, line);
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	return line;
}

} // namespace lgctl
