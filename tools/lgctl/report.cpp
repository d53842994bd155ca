#include "tools/lgctl/report.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <memory>

namespace lgctl {

namespace {

std::string printable(const std::string &s)
{
	std::string out = s;
	for (char &c : out)
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
			c = '?';
	return out;
}

/* Characters, not bytes: UTF-8 continuation bytes do not count. */
size_t width(const std::string &s)
{
	size_t n = 0;
	for (unsigned char c : s)
		n += (c & 0xc0) != 0x80;
	return n;
}

void put_line(const std::vector<std::string> &cells, const std::vector<size_t> &widths, std::string *out)
{
	std::string line;
	for (size_t i = 0; i < cells.size(); i++) {
		line += cells[i];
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

std::string as_json(const Report &r)
{
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> rows(cJSON_CreateArray(), cJSON_Delete);
	for (const auto &row : r.rows) {
		cJSON *o = cJSON_CreateObject();
		cJSON_AddItemToArray(rows.get(), o);
		for (size_t i = 0; i < row.size() && i < r.names.size(); i++) {
			if (r.numeric[i] && row[i] == "-")
				cJSON_AddNullToObject(o, r.names[i].c_str());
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
