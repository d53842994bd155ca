/* Runs the cfm tool as another process of the device. */
#ifndef TESTS_UNIT_CFM_CLI_H
#define TESTS_UNIT_CFM_CLI_H

#include <string>
#include <vector>

#include "device.h"

namespace cfmtest {

inline std::string shell_quote(const std::string &s)
{
	std::string out = "'";
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

/* Exit status of `cfm args...`; its standard output in `out`. */
inline int cfm(const std::vector<std::string> &args, std::string *out = nullptr)
{
	std::string cmd = testsupport::bin_dir() + "/cfm";
	for (const auto &a : args)
		cmd += " " + shell_quote(a);
	std::string text;
	int rc = testsupport::run_cmd(cmd + " 2>/dev/null", &text);
	if (out)
		*out = text;
	return rc;
}

} // namespace cfmtest

#endif
