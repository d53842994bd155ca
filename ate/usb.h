/* The USB read test's pieces, for the agent and its tests. */
#ifndef ATE_USB_H
#define ATE_USB_H

/* Bytes per microsecond; an elapsed time of 0 counts as 1 microsecond. */
long usb_speed_figure(long long size, long long elapsed_us);
/* Non-zero when the name stays inside the mount point: relative, no ".." component. */
int usb_name_confined(const char *name);
/*
 * Reads the file at host path `host` through and discards it. True when it
 * opened, every read succeeded and the bytes read (in *bytes) equal its size;
 * otherwise logs why and gives false.
 */
bool usb_read_through(const char *host, long long *bytes);
int readUsb(const char *name, char *speed, int speedlen);
int getUsbID(unsigned int *vid, unsigned int *pid);
long checkFileExist(const char *path);

/* Looks for a USB device, one look a second, for this many seconds of the device clock. */
#define USB_WAIT_SECONDS 30

#endif
