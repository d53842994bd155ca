#include "cfm_store.h"

namespace cfm {

std::string escape(const std::string &text, bool is_key)
{
	std::string out;
	out.reserve(text.size());
	if (is_key && !text.empty() && text[0] == '#')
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

static void parse_line(const std::string &line, Values *values)
{
	std::string key, value;
	std::string *cur = &key;
	bool have_sep = false;
	for (size_t i = 0; i < line.size(); i++) {
		char c = line[i];
		if (c == '\\') {
			if (++i == line.size())
				break;
			c = line[i];
			*cur += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
		} else if (c == '=' && !have_sep) {
			have_sep = true;
			cur = &value;
		} else {
			*cur += c;
		}
	}
	if (have_sep && !key.empty())
		(*values)[key] = value;
}

Values parse(const std::string &text)
{
	Values values;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		if (end > pos && text[pos] != '#')
			parse_line(text.substr(pos, end - pos), &values);
		pos = end + 1;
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
