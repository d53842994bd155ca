/*
 * The files of the device's dnsmasq under "/var/dnsmasq" that the system
 * utilities write (hosts and DHCP options), and the reload that makes
 * dnsmasq read them again.
 */
#ifndef PLATFORM_SYSUTIL_DNSMASQ_FILES_H
#define PLATFORM_SYSUTIL_DNSMASQ_FILES_H

#include <string>

namespace sysutil {

/* The whole file at a host path; "" when it cannot be read. */
std::string read_text(const std::string &host_path);

/*
 * Replaces the dnsmasq file `fw_file` ("/var/dnsmasq/...") with `text` in
 * one rename, so dnsmasq never reads half of it, then sends it SIGHUP.
 * Nothing is written or signalled when the text is already there. 0 on
 * success, -1 (logged) when it cannot be written.
 */
int replace_dnsmasq_file(const char *fw_file, const std::string &text);

} // namespace sysutil

#endif
