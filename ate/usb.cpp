/*
 * Measures how fast a file on a USB stick can be read. set_usb checks the name and calls readUsb,
 * which waits until getUsbID finds a device, looks for the "/dev/sd" mount holding the file, drops
 * the page cache, times usb_read_through and turns bytes and microseconds into a figure. The cache
 * has to go before the clock starts, or the data could come from memory instead of the stick. The
 * wait still serves the reset button.
 */
#include "ate/usb.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ate/ate.h"
#include "ate/ate_log.h"
#include "fw_root.h"
#include "sysutil.h"

namespace {

/* More than 4 bytes read from a sysfs id node, as a hexadecimal number. */
bool read_id(const char *fmt, int bus, unsigned int *id)
{
	char path[64], host[4096], text[257] = {0};
	snprintf(path, sizeof(path), fmt, bus);
	if (!fw_path(path, host, sizeof(host)))
		return false;
	int fd = open(host, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	// Four digits count only with their newline: "12ab\n" is 5 bytes and gives 0x12ab. Reading 256
	// of 257 bytes keeps the final NUL.
	ssize_t n = read(fd, text, 256);
	close(fd);
	if (n <= 4)
		return false;
	*id = static_cast<unsigned int>(strtoul(text, nullptr, 16));
	return true;
}

/* Finds the "/dev/sd" mount that holds the file; false when none does. */
bool find_mount(const char *name, char *dev, char *dir, size_t size)
{
	char host[4096];
	if (!fw_path("/proc/mounts", host, sizeof(host)))
		return false;
	FILE *f = fopen(host, "r");
	if (!f)
		return false;
	char line[512];
	bool found = false;
	while (!found && fgets(line, sizeof(line), f)) {
		char d[256], m[256];
		if (sscanf(line, " %255s %255s %*s", d, m) != 2 || strncmp(d, "/dev/sd", 7) != 0)
			continue;
		char path[512];
		if (snprintf(path, sizeof(path), "%s/%s", m, name) >= static_cast<int>(sizeof(path)))
			continue;
		if (checkFileExist(path)) {
			snprintf(dev, size, "%s", d);
			snprintf(dir, size, "%s", m);
			found = true;
		}
	}
	fclose(f);
	return found;
}

bool wait_for_device()
{
	unsigned int vid = 0, pid = 0;
	/* the device clock may run faster in tests; a look stays one device second */
	int pause_ms = ate_device_ms(1000);
	// Looks USB_WAIT_SECONDS + 1 times, with a pause between looks but none after the last; a
	// button press ends a pause early.
	for (int look = 0; look <= USB_WAIT_SECONDS; look++) {
		if (getUsbID(&vid, &pid)) {
			printf("pid = %04x: vid = %04x\n", pid, vid);
			return true;
		}
		if (look < USB_WAIT_SECONDS && ate_pause(pause_ms))
			ate_service_button();
	}
	return false;
}

} // namespace

// Bytes per microsecond, rounded down, which equals millions of bytes per second. An elapsed time
// of 0 or less, possible when the wall clock is set back, counts as 1.
long usb_speed_figure(long long size, long long elapsed_us)
{
	return static_cast<long>(std::min<long long>(size / (elapsed_us > 0 ? elapsed_us : 1), LONG_MAX));
}

int usb_name_confined(const char *name)
{
	if (!name || !*name || name[0] == '/')
		return 0;
	// Checks each part between slashes: "a/../b" is refused, while "a..b" and "..." pass.
	for (const char *p = name; *p;) {
		const char *end = strchrnul(p, '/');
		if (end - p == 2 && p[0] == '.' && p[1] == '.')
			return 0;
		p = *end ? end + 1 : end;
	}
	return 1;
}

// Returns the size, 1 for an empty file, and 0 for a missing path or one that is neither a regular
// file nor a directory.
long checkFileExist(const char *path)
{
	char host[4096];
	struct stat st;
	if (!path || !fw_path(path, host, sizeof(host)) || stat(host, &st) != 0)
		return 0;
	if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
		return 0;
	/* past a 32-bit long the size still says the file is there */
	return st.st_size > 0 ? static_cast<long>(std::min<long long>(st.st_size, LONG_MAX)) : 1;
}

// True only when the bytes read up to the end match the size from fstat; after a failed read
// *bytes holds what came before it. The static chunk allows one call at a time.
bool usb_read_through(const char *host, long long *bytes)
{
	*bytes = 0;
	int fd = open(host, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		ATE_LOG(ATE_FAIL, "Failed(%d) to open %s, %s.", errno, host, strerror(errno));
		return false;
	}
	struct stat st;
	bool ok = fstat(fd, &st) == 0;
	static char chunk[65536];
	ssize_t n = 0;
	while (ok && (n = read(fd, chunk, sizeof(chunk))) != 0) {
		if (n < 0 && errno == EINTR)
			continue;
		ok = n > 0;
		if (ok)
			*bytes += n;
	}
	if (!ok)
		ATE_LOG(ATE_FAIL, "Failed(%d) to read %s, %s.", errno, host, strerror(errno));
	else if (*bytes != st.st_size)
		ATE_LOG(ATE_FAIL, "read %lld bytes of %s, its size is %lld", *bytes, host,
			static_cast<long long>(st.st_size));
	close(fd);
	return ok && *bytes == st.st_size;
}

// Both ids must come from the same bus. On a result of 0, *pid may still hold an id whose vendor
// could not be read.
int getUsbID(unsigned int *vid, unsigned int *pid)
{
	for (int bus = 1; bus <= 3; bus++) {
		if (read_id("/sys/bus/usb/devices/%d-1/idProduct", bus, pid) &&
		    read_id("/sys/bus/usb/devices/%d-1/idVendor", bus, vid))
			return 1;
	}
	return 0;
}

int readUsb(const char *name, char *speed, int speedlen)
{
	if (!wait_for_device())
		return 0;
	char dev[256], dir[256];
	if (!find_mount(name, dev, dir, sizeof(dir)))
		return 0;
	printf("devname=%s, mount path=%s\n", dev, dir);
	if (!checkFileExist(dir)) {
		printf("no mount dir found.");
		return 0;
	}
	char path[512], host[4096];
	snprintf(path, sizeof(path), "%s/%s", dir, name);
	if (!fw_path(path, host, sizeof(host)))
		return 0;

	/* the page cache of the device root, never the machine's */
	do_file_cmd("/proc/sys/vm/drop_caches", 0, "3");
	do_file_cmd("/proc/sys/vm/drop_caches", 0, "3");
	struct timeval start, end;
	long long size;
	gettimeofday(&start, nullptr);
	bool read_ok = usb_read_through(host, &size);
	gettimeofday(&end, nullptr);
	if (!read_ok) {
		/* no speed figure for a stick that was not read */
		do_file_cmd("/proc/sys/vm/drop_caches", 0, "0");
		return 0;
	}
	/* an empty file counts as one byte */
	if (size == 0)
		size = 1;
	printf("start.tv_sec=%u,end.tv_sec=%u,start.tv_usec=%u,end.tv_usec=%u\n",
	       static_cast<unsigned>(start.tv_sec), static_cast<unsigned>(end.tv_sec),
	       static_cast<unsigned>(start.tv_usec), static_cast<unsigned>(end.tv_usec));
	/* a 32-bit long of microseconds ends at 36 minutes */
	long long elapsed = (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_usec - start.tv_usec);
	// From 10.9 s to 12.1 s is 2000000 - 800000 = 1200000 microseconds; 24000000 bytes in that
	// time give 20.
	long figure = usb_speed_figure(size, elapsed);
	snprintf(speed, speedlen, "%ld", figure);
	printf("usb test result:total=%lld,diff_time=%lld,%s\n", size, elapsed, speed);
	do_file_cmd("/proc/sys/vm/drop_caches", 0, "0");
	fflush(stdout);
	return 1;
}

int set_usb(char **argv)
{
	const char *name = argv[3];
	if (!usb_name_confined(name)) {
		ATE_LOG(ATE_FAIL, "USB file name refused: %s", name ? name : "<null>");
		return 1;
	}
	// readUsb prints the figure; the caller of set_usb learns only whether the test succeeded.
	char speed[32] = {0};
	return readUsb(name, speed, sizeof(speed)) ? 0 : 1;
}

int set_usb_3(char **argv) { return set_usb(argv); }
