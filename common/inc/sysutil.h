/*
 * System utilities shared by both daemons.
 *
 * Time: get_sys_uptime() and the date texts follow the device clock. Tests
 * steer it with two settings a device never has: "test.clock.offset"
 * (seconds added) and "test.clock.scale" (the clock and every bus interval
 * run that many times faster). get_now_ms() is the plain monotonic clock, for
 * measuring how long work took.
 *
 * Paths given to the file helpers are firmware paths, resolved under the
 * device root (fw_root.h).
 */
#ifndef SYSUTIL_H
#define SYSUTIL_H

#include <stddef.h>
#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Takes the system-wide lock `name` without waiting. Non-zero when this
 * process now holds it; it is held until the process ends.
 */
int ipc_lock_nowait(const char *name);

/*
 * Runs a shell command line built printf-style; waits for it. Its exit
 * status (128 + the signal when a signal ended it); -1 when the shell could
 * not be started or, in a process that ignores SIGCHLD (lychgate), always,
 * since the kernel then discards the status. It still waits for the end.
 */
int doSystemCmd(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/*
 * Writes the formatted text to file `path`, replacing its content (`mode`
 * is 0 in every call). 0 on success, -1 on failure.
 */
int do_file_cmd(const char *path, int mode, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));

/* Whole seconds since boot, by the device clock. */
long get_sys_uptime(void);
/* Milliseconds of a monotonic clock. */
long long get_now_ms(void);
/* Today's local date "YYYY-MM-DD"; per-thread buffer, valid until the next call. */
const char *get_date_str(void);
/* Local date and time "YYYY-MM-DD HH:MM:SS"; per-thread buffer. */
const char *get_datetime_str(void);
/* Device clock in seconds since the epoch. */
long long get_device_time(void);
/*
 * Factor by which test runs speed the clock and bus intervals up (1 on a
 * device); a setting that is not a number from 1 to 1000000 counts as 1.
 */
double get_clock_scale(void);

/* Non-zero when the device language (setting "sys.language") is Chinese ("cn"). */
int lang_is_cn(void);

/*
 * Parses six hexadecimal bytes separated by ':' or '-' (either case).
 * Non-zero when `text` is a MAC address; bytes untouched otherwise.
 */
int mac_str_to_bin(const char *text, unsigned char *bytes);
/* Writes "XX:XX:XX:XX:XX:XX" (upper case, 17 characters) into buf. buf, or NULL when size < 18. */
char *mac_bin_to_str(const unsigned char *bytes, char *buf, size_t size);

/* In place; the string itself is returned. */
char *str_to_upper(char *s);
char *str_to_lower(char *s);

/*
 * Texts for URLs and messages. Each returns new text that the caller frees
 * with free(), or NULL on bad arguments, failure or lack of memory; none
 * keeps state, so any thread may call them.
 */
/*
 * `text` with every occurrence of `pattern` replaced by `replacement`
 * (left to right, replacements are not searched again); a copy when the
 * pattern is absent. NULL when any argument is NULL or the pattern is empty.
 */
char *str_replace(const char *text, const char *pattern, const char *replacement);
/*
 * Percent-encoding of `text` for a URL query value, as libcurl escapes
 * (every byte but A-Z a-z 0-9 - . _ becomes %XX, upper-case hex), with '~'
 * escaped as well because the firmware separates fields with it. No client
 * library: the redirect and the login notifications encode with it, and
 * neither maps libcurl. NULL only when `text` is NULL or memory runs out.
 */
char *url_encode(const char *text);
/* The same of `len` bytes at `text` into `out`, which has room for 3 * `len`; the length written. */
size_t url_encode_into(char *out, const char *text, size_t len);
/*
 * `text`, UTF-8, converted to the Chinese character set `charset` ("gb2312",
 * "gbk", "gb18030"; any name iconv knows). NULL when the text is not UTF-8
 * or holds a character the set lacks: nothing is sent half converted.
 */
char *encode_chinese(const char *charset, const char *text);
/*
 * Base64 (RFC 4648, with '=' padding, no line breaks) of `len` bytes of
 * `data` into `out`, always NUL-terminated when `out_size` > 0. Like
 * snprintf it returns the length of the whole encoding, so a result >=
 * `out_size` means it was cut; what is written is then as many whole
 * four-character groups as fit, which still decode to a prefix of `data`.
 * -1 on NULL arguments.
 */
int b64_encode(const void *data, size_t len, char *out, size_t out_size);

/* Non-zero when the file exists. */
int file_check_exist_or_not(const char *path);
int prod_check_file_exist(const char *path);
/*
 * The whole file `path` in a new buffer (*buf, freed with free(), with a
 * NUL after the *len bytes so it also reads as text). Non-zero on success;
 * the out-arguments are untouched on failure.
 */
int get_file_content(const char *path, char **buf, int *len);

/*
 * The bridge port through which the station with MAC address `mac` is
 * reached, as learned in the forwarding database of a bridge of this
 * network namespace, written into `ifname` (64 bytes). Non-zero when found.
 * Safe from any thread. It sees every change the kernel made before the
 * call, and costs one system call while nothing changed, whatever the
 * bridges hold.
 */
int get_ifname_by_mac(char *ifname, const char *mac);
/*
 * get_ifname_by_mac() for answers that grant no access (which portal page
 * a guest is sent to): the table may be up to 1 ms behind the kernel's, so
 * a busy server reads the notifications once a millisecond, not once a
 * request. A login's checks use get_ifname_by_mac().
 */
int get_ifname_by_mac_recent(char *ifname, const char *mac);
/*
 * The MAC address of IPv6 neighbour `addr` as the kernel's neighbour table
 * has it, resolved and not failed ("02:00:00:00:00:10", lower case, into
 * `mac` of 18 bytes); a link-local address is looked up on link `ifindex`.
 * Non-zero when found. As get_ifname_by_mac(): any thread, every change
 * the kernel made before the call seen, one system call while nothing
 * changed.
 */
int get_mac_by_ipv6(char *mac, const struct in6_addr *addr, int ifindex);

/*
 * Non-zero when `path` may be trusted as root's: a regular file, not a
 * symbolic link, owned by root, that neither its group nor others may write.
 * Otherwise 0, and *why (when given) says what failed in a few words
 * ("missing", "a symbolic link", "not a regular file", "not owned by root",
 * "writable by group or others"; a constant text).
 */
int file_is_root_private(const char *path, const char **why);

/*
 * IPv4 address of interface `ifname` in network byte order, 0 when it has
 * none. An alias is named as the kernel labels it ("br0:pt").
 */
unsigned int ifaddrs_get_interface_addr(const char *ifname);

/*
 * The device's DNS answers `name` with `address`: an entry of the hosts file
 * "/var/dnsmasq/portal.hosts" of the device's dnsmasq, replaced atomically,
 * after which dnsmasq (pid in "/var/dnsmasq/dnsmasq.pid") is told to read it
 * again. `name` must be a DNS name (letters, digits, '-' and '.'), `address`
 * a dotted IPv4 address; anything else is logged and nothing is written.
 * add replaces an entry for the same name. 0 on success, -1 on failure.
 * The bus loop's thread only.
 */
int add_dns_redirect_rule(const char *name, const char *address);
int del_dns_redirect_rule(const char *name);

/*
 * The captive-portal option (114, RFC 8910) that the device's dnsmasq gives
 * the DHCP clients that ask for it, and the same in DHCPv6 (option 103):
 * `uri`, or none when NULL. Two lines of its options file "/var/dnsmasq/portal.opts", replaced atomically, after which
 * dnsmasq is told to read it again. `uri` must be 1 to 255 printable ASCII
 * characters without space, double quote or backslash; anything else is
 * logged and nothing is written. 0 on success, -1 on failure. The bus
 * loop's thread only.
 */
int set_dhcp_captive_portal(const char *uri);

#ifdef __cplusplus
}
#endif

#endif
