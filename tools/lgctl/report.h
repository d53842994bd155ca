/* Rows of a table as an administrator reads them: aligned columns or JSON. */
#ifndef LGCTL_REPORT_H
#define LGCTL_REPORT_H

#include <string>
#include <vector>

namespace lgctl {

struct Report {
	std::vector<std::string> names;	/* column headers, also the JSON keys */
	std::vector<bool> numeric;	/* per column: a number in JSON */
	std::vector<bool> listed;	/* per column (or none): a list joined by "," in the table, an array in JSON */
	std::vector<std::vector<std::string>> rows;
};

/*
 * Header and rows, each column as wide as its widest value (in terminal
 * columns: a Chinese character takes two) plus two spaces. Control
 * characters in values show as '?', so a stored name cannot move the
 * terminal's cursor or break the columns.
 */
std::string as_table(const Report &r);

/*
 * An array of one object per row; numeric columns as numbers, listed ones
 * as arrays of their items, "-" (none) as null in either.
 */
std::string as_json(const Report &r);

} // namespace lgctl

#endif
