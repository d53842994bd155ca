/*
 * System tools of the factory agent: MAC arithmetic, firmware version,
 * mount checks, and the restore and reboot requests.
 *
 * Here a restore or reboot is recorded, one word per line ("reboot",
 * "restore_reboot", "restore_db", "restore_pic"), in "/var/systool.log"
 * under the device root; nothing is restarted.
 */
#ifndef SYSTOOL_H
#define SYSTOOL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Raises the 6-byte address by one at byte `index` (0 to 5); a carry runs
 * into the bytes before it. 0 on success, -1 for a bad index.
 */
int ifaddrs_mac_increase(unsigned char *mac, int index);

/* The firmware version (first line of "/etc/version"); "" when unknown. 0, or -1 when buf is unusable. */
int get_prod_version(char *buf, size_t size);

/* Non-zero when "/proc/mounts" lists a file system mounted at `path`. */
int prod_check_mount_exist(const char *path);

/* Each returns 0 once the request is recorded, -1 otherwise. */
int systool_reboot(void);
int systool_restore_reboot(void);
int systool_restore_db(void);
int systool_restore_pic(void);

#ifdef __cplusplus
}
#endif

#endif
