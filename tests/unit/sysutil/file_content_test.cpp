/*
 * Reads files through get_file_content() and compares them byte for byte. Success returns non-zero
 * and gives a heap buffer that the caller frees, with its length; failure returns 0 and leaves
 * both out arguments alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device.h"
#include "sysutil.h"

namespace {

TEST(FileContent, ReadsTheWholeFileUnderTheDeviceRoot)
{
	testsupport::DeviceRoot root;
	struct Case {
		const char *name;
		std::string content;
	} cases[] = {
		{"empty", ""},
		{"text", "<html>moved</html>\n"},
		{"with NUL bytes", std::string("a\0b\0c", 5)},
		{"larger than one read", std::string(300000, 'x')},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		root.write_file("/webroot/page.html", c.content);
		char *buf = nullptr;
		int len = -1;
		ASSERT_NE(get_file_content("/webroot/page.html", &buf, &len), 0);
		// Built from the length, because buf alone would end at the first NUL byte.
		EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), c.content);
		// This terminator is not counted in len.
		EXPECT_EQ(buf[len], '\0');
		free(buf);
	}
}

TEST(FileContent, FailsWithoutTouchingItsOutArguments)
{
	testsupport::DeviceRoot root;
	char marker = 0;
	// A local's address and the length 7 serve as marks that a stray write would change.
	char *buf = &marker;
	int len = 7;
	EXPECT_EQ(get_file_content("/webroot/missing.html", &buf, &len), 0);
	EXPECT_EQ(get_file_content("/webroot", &buf, &len), 0);	/* a folder */
	EXPECT_EQ(get_file_content(nullptr, &buf, &len), 0);
	EXPECT_EQ(buf, &marker);
	EXPECT_EQ(len, 7);
}

} // namespace
