#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ate/usb.h"

namespace {

struct SpeedCase {
	long long size, elapsed;
	long figure;
};

TEST(UsbSpeedFigure, BytesPerMicrosecond)
{
	const SpeedCase cases[] = {
		{10000000, 500000, 20},
		{1, 500000, 0},		/* an empty file counts as one byte */
		{10000000, 0, 10000000},	/* a read quicker than the clock counts as 1 microsecond */
		{999999, 1000000, 0},
		{3000000, 1000000, 3},
		{5000000000LL, 1000000, 5000},	/* past a 32-bit long */
		{6000000000LL, 3000000000LL, 2},	/* 50 minutes */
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

class UsbReadThrough : public ::testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/usbread.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		std::ofstream(dir_ + "/ten.bin") << "0123456789";
		std::ofstream(dir_ + "/empty.bin");
		mkdir((dir_ + "/folder").c_str(), 0755);
	}
	void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
	std::string dir_;
};

TEST_F(UsbReadThrough, WholeFileOrFailure)
{
	const struct {
		std::string path;
		bool ok;
		long long bytes;
	} cases[] = {
		{dir_ + "/ten.bin", true, 10},
		{dir_ + "/empty.bin", true, 0},
		{dir_ + "/folder", false, 0},	 /* opens, but every read fails (EISDIR) */
		{dir_ + "/missing.bin", false, 0}, /* the open fails */
		/* a node whose size says more than it holds: a short read */
		{"/sys/class/net/lo/mtu", false, -1},
		/* and one that holds more than its size says */
		{"/proc/self/status", false, -1},
	};
	for (const auto &c : cases) {
		if (c.path.rfind(dir_, 0) != 0 && access(c.path.c_str(), R_OK) != 0)
			continue;	/* that kernel node is not here */
		long long bytes = -2;
		EXPECT_EQ(usb_read_through(c.path.c_str(), &bytes), c.ok) << c.path;
		if (c.bytes >= 0) {
			EXPECT_EQ(bytes, c.bytes) << c.path;
		}
	}
}

TEST_F(UsbReadThrough, FileSizesPastA32BitLong)
{
	/* a sparse 3 GiB file: stat with a 32-bit off_t fails on it */
	const long long size = 3LL << 30;
	std::string path = dir_ + "/big.bin";
	std::ofstream(path).close();
	ASSERT_EQ(truncate(path.c_str(), size), 0);
	EXPECT_EQ(checkFileExist(path.c_str()), std::min<long long>(size, LONG_MAX));
	EXPECT_EQ(checkFileExist((dir_ + "/missing.bin").c_str()), 0);
	EXPECT_EQ(checkFileExist((dir_ + "/empty.bin").c_str()), 1);
}

} // namespace
