#include <gtest/gtest.h>

#include <string>

#include "ate/usb.h"

namespace {

struct SpeedCase {
	long size, elapsed, figure;
};

TEST(UsbSpeedFigure, BytesPerMicrosecond)
{
	const SpeedCase cases[] = {
		{10000000, 500000, 20},
		{1, 500000, 0},		/* an empty file counts as one byte */
		{10000000, 0, 10000000},	/* a read quicker than the clock counts as 1 microsecond */
		{999999, 1000000, 0},
		{3000000, 1000000, 3},
	};
	for (const auto &c : cases)
		EXPECT_EQ(usb_speed_figure(c.size, c.elapsed), c.figure) << c.size << " / " << c.elapsed;
}

struct NameCase {
	const char *name;
	int confined;
};

TEST(UsbFileName, StaysInsideTheMountPoint)
{
	const NameCase cases[] = {
		{"test.bin", 1},
		{"dir/test.bin", 1},
		{"..test", 1},
		{"a..b/c", 1},
		{"..", 0},
		{"../etc/shadow", 0},
		{"dir/../../x", 0},
		{"dir/..", 0},
		{"/etc/shadow", 0},
		{"", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(usb_name_confined(c.name), c.confined) << c.name;
	EXPECT_EQ(usb_name_confined(nullptr), 0);
}

} // namespace
