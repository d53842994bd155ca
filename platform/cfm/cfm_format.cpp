#include "cfm_store.h"

#include <cstring>

namespace cfm {

static bool plain(const std::string &text)
{
	for (char c : {'\\', '\n', '\r', '='})
		if (memchr(text.data(), c, text.size()))
			return false;
	return true;
}

std::string escape(const std::string &text, bool is_key)
{
	bool hash = is_key && !text.empty() && text[0] == '#';
	/* most keys and values: every store write formats them all */
	if (!hash && plain(text))
		return text;
	std::string out;
	out.reserve(text.size() + 1);
	if (hash)
		out += '\\';
	for (char c : text) {
		switch (c) {
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '=': out += "\\="; break;
		default: out += c; break;
		}
	}
	return out;
}

/* The next backslash, or before the separator also '='; `end` when neither comes. */
static const char *next_special(const char *p, const char *end, bool have_sep)
{
	const char *bs = static_cast<const char *>(memchr(p, '\\', end - p));
	if (have_sep)
		return bs ? bs : end;
	const char *eq = static_cast<const char *>(memchr(p, '=', (bs ? bs : end) - p));
	return eq ? eq : bs ? bs : end;
}

/* Copies runs of plain characters whole: a store is read again after every commit. */
static void parse_line(const char *p, const char *end, Values *values)
{
	std::string key, value;
	std::string *cur = &key;
	bool have_sep = false;
	while (p < end) {
		const char *special = next_special(p, end, have_sep);
		cur->append(p, special - p);
		if (special == end)
			break;
		if (*special == '=') {
			have_sep = true;
			cur = &value;
			p = special + 1;
			continue;
		}
		if (special + 1 == end)
			break;
		char c = special[1];
		*cur += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
		p = special + 2;
	}
	if (!have_sep || key.empty())
		return;
	/* the writer sorts the keys: then each goes at the end, past one comparison */
	if (values->empty() || values->rbegin()->first < key)
		values->emplace_hint(values->end(), std::move(key), std::move(value));
	else
		(*values)[std::move(key)] = std::move(value);
}

Values parse(const std::string &text)
{
	Values values;
	const char *p = text.data(), *end = p + text.size();
	while (p < end) {
		const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
		const char *line_end = nl ? nl : end;
		if (line_end > p && *p != '#')
			parse_line(p, line_end, &values);
		p = line_end + 1;
	}
	return values;
}

std::string format(const Values &values)
{
	std::string out = "# KEY=VALUE; \\\\ \\n \\r \\= are escaped\n";
	for (const auto &kv : values)
		out += escape(kv.first, true) + "=" + escape(kv.second, false) + "\n";
	return out;
}

} // namespace cfm
