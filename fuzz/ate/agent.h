/*
 * The agent as the fuzz targets run it: a device root of its own (on tmpfs
 * where there is one) laid out as on a device, with a USB stick; the device
 * clock sped up, so that the commands' waits (USB, reboot) take a
 * millisecond; the reset button taken as pressed, so its check returns at
 * once; and the in-process bus, with a loop that takes what set_channel
 * publishes. No stand-in runs: the board and RF tool calls fail as on a board
 * without them.
 */
#ifndef FUZZ_ATE_AGENT_H
#define FUZZ_ATE_AGENT_H

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "ate/ate.h"
#include "evbus.h"
#include "fuzz/support/device_files.h"
#include "platform/evbus/evbus_inproc.h"

namespace fuzz {

inline void start_agent()
{
	/* every command commits the stores, each commit two fsyncs: on tmpfs they cost nothing */
	if (access("/dev/shm", W_OK) == 0)
		setenv("TMPDIR", "/dev/shm", 0);
	scratch_root();
	/* two BSSs: the MAC command's loops run more than once, at a third of the commits of eight */
	write_root_file("/cfg/settings.cfm",
			"lan.ip=192.168.0.1\nsys.ports=0123\ntest.clock.scale=1000000\nwlan0_maxbss=2\n");
	write_root_file("/etc/version", "V1.0.0\n");
	/* a USB stick with a file "f.bin": the USB test reads it instead of waiting for a stick */
	write_root_file("/proc/mounts", "ubi0:cfg /cfg ubifs rw 0 0\n/dev/sda1 /mnt/usb1 vfat rw 0 0\n");
	write_root_file("/sys/bus/usb/devices/1-1/idProduct", "5583\n");
	write_root_file("/sys/bus/usb/devices/1-1/idVendor", "0781\n");
	write_root_file("/proc/sys/vm/drop_caches", "");
	write_root_file("/mnt/usb1/f.bin", "usb");
	reset_button_pressed = 1;
	evbus_use_inproc();
	std::thread(evbus_run).detach();
	silence_stdout();
}

} // namespace fuzz

#endif
