#include "tools/lgctl/report.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <memory>

namespace lgctl {

namespace {

// Swaps byte for byte. Without the cast, UTF-8 bytes from 0x80 up would be negative where char is
// signed and turn into '?' too.
std::string printable(const std::string &s)
{
	std::string out = s;
	for (char &c : out)
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
			c = '?';
	return out;
}

/* East Asian wide and full-width characters take two columns of a terminal. */
bool is_wide(unsigned long cp)
{
	return (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf && cp != 0x303f) ||
	       (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xfe30 && cp <= 0xfe4f) ||
	       (cp >= 0xff00 && cp <= 0xff60) || (cp >= 0xffe0 && cp <= 0xffe6) || (cp >= 0x20000 && cp <= 0x3fffd);
}

/* Terminal columns, not bytes: a character takes one, a wide one two. */
size_t width(const std::string &s)
{
	size_t n = 0;
	for (size_t i = 0; i < s.size();) {
		unsigned char c = static_cast<unsigned char>(s[i]);
		size_t len = c < 0xc0 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
		unsigned long cp = len == 1 ? c : c & (0x7f >> len);
		for (size_t k = 1; k < len && i + k < s.size(); k++)
			cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
		n += is_wide(cp) ? 2 : 1;
		i += len;
	}
	return n;
}

void put_line(const std::vector<std::string> &cells, const std::vector<size_t> &widths, std::string *out)
{
	std::string line;
	for (size_t i = 0; i < cells.size(); i++) {
		line += cells[i];
		// The last cell gets no padding. In a column 5 wide, "ab" is followed by 5 - 2 + 2 = 5
		// blanks.
		if (i + 1 < cells.size())
			line.append(widths[i] - width(cells[i]) + 2, ' ');
	}
	line.erase(line.find_last_not_of(' ') + 1);	/* empty last cells leave no trailing blanks */
	*out += line + "\n";
}

} // namespace

std::string as_table(const Report &r)
{
	std::vector<std::vector<std::string>> shown;
	for (const auto &row : r.rows) {
		shown.emplace_back();
		for (const auto &v : row)
			shown.back().push_back(printable(v));
	}
	// Starting from the headers keeps a column at least as wide as its name, even with no rows.
	std::vector<size_t> widths;
	for (const auto &n : r.names)
		widths.push_back(width(n));
	for (const auto &row : shown)
		for (size_t i = 0; i < row.size() && i < widths.size(); i++)
			widths[i] = std::max(widths[i], width(row[i]));

	std::string out;
	put_line(r.names, widths, &out);
	for (const auto &row : shown)
		put_line(row, widths, &out);
	return out;
}

namespace {

/* The items of a listed column's value, as a JSON array. */
cJSON *items_of(const std::string &value)
{
	cJSON *items = cJSON_CreateArray();
	for (size_t at = 0; at <= value.size();) {
		size_t end = value.find(',', at);
		if (end == std::string::npos)
			end = value.size();
		cJSON_AddItemToArray(items, cJSON_CreateString(value.substr(at, end - at).c_str()));
		at = end + 1;
	}
	return items;
}

} // namespace

std::string as_json(const Report &r)
{
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> rows(cJSON_CreateArray(), cJSON_Delete);
	for (const auto &row : r.rows) {
		cJSON *o = cJSON_CreateObject();
		cJSON_AddItemToArray(rows.get(), o);
		for (size_t i = 0; i < row.size() && i < r.names.size(); i++) {
			bool listed = i < r.listed.size() && r.listed[i];
			if ((r.numeric[i] || listed) && row[i] == "-")
				cJSON_AddNullToObject(o, r.names[i].c_str());
			else if (listed)
				cJSON_AddItemToObject(o, r.names[i].c_str(), items_of(row[i]));
			else if (r.numeric[i])
				cJSON_AddNumberToObject(o, r.names[i].c_str(), strtod(row[i].c_str(), nullptr));
			else
				cJSON_AddStringToObject(o, r.names[i].c_str(), row[i].c_str());
		}
	}
	std::unique_ptr<char, decltype(&free)> text(cJSON_Print(rows.get()), free);
	return text ? std::string(text.get()) + "\n" : "[]\n";
}

} // namespace lgctl
