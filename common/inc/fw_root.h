/*
 * The device root. Every absolute firmware path ("/var/ate.pid",
 * "/cfg/webpush/...", "/proc/mounts") is resolved under the directory named
 * by the environment variable FW_ROOT; unset or empty means "/", as on a
 * device. Platform code resolves paths itself: daemon code passes firmware
 * paths unchanged.
 */
#ifndef FW_ROOT_H
#define FW_ROOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* FW_ROOT without a trailing slash; "" on a device. */
const char *fw_root(void);
/* Writes the host path of firmware path `path` into buf. Non-zero when it fit. */
int fw_path(const char *path, char *buf, size_t size);

#ifdef __cplusplus
}

#include <string>
std::string fw_path(const std::string &path);
#endif

#endif
