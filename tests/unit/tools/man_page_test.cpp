// The manual pages render without a warning, as man -l shows them.
#include <gtest/gtest.h>

#include <string>

#include "device.h"

namespace {

TEST(ManPage, LgctlRendersWithoutWarnings)
{
	std::string out;
	std::string page = testsupport::source_dir() + "/tools/lgctl/lgctl.1";
	EXPECT_EQ(testsupport::run_cmd("groff -man -ww -z -K utf8 " + page + " 2>&1", &out), 0);
	EXPECT_EQ(out, "");
	EXPECT_EQ(testsupport::run_cmd("MANWIDTH=80 man -l " + page + " 2>&1 >/dev/null", &out), 0);
	EXPECT_EQ(out, "");
}

} // namespace
