/*
 * Adds one at byte index, carrying towards byte 0: 01:ff becomes 02:00.
 */
#include "systool.h"

int ifaddrs_mac_increase(unsigned char *mac, int index)
{
	if (!mac || index < 0 || index > 5)
		return -1;
	for (int i = index; i >= 0; i--) {
		if (++mac[i] != 0)
			break;
	}
	return 0;
}
