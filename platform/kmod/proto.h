/*
 * Wire format between the kernel portal channel and the portal module
 * (on stock Linux gateway/portald, with nftables or recording only).
 *
 * Control: one datagram per request to kControlPath, "<op>\n<message>" where
 * the message is the JSON text of the cJSON tree (empty for operations that
 * take none). The module answers the sender with one datagram: "0" when it
 * took the request, "-1 <reason>" when it refused it; kNotLoaded is the
 * reason of a module that is not loaded.
 *
 * Events: a SOCK_SEQPACKET connection to kEventPath; each packet is the JSON
 * text of one kernel event. The module closes every connection when it is
 * unloaded, and events sent while no receiver is connected are lost.
 */
#ifndef KMOD_PROTO_H
#define KMOD_PROTO_H

#include <cstddef>

namespace kmod {

constexpr const char *kControlPath = "/var/run/portal.ctl";
constexpr const char *kEventPath = "/var/run/portal.evt";
/* Bigger control messages or events are refused. */
constexpr size_t kMaxMessage = 128 * 1024;

constexpr const char *kNotLoaded = "module not loaded";

constexpr const char *kOpEnable = "enable";
constexpr const char *kOpApAuthEnable = "accesspoint_auth_enable";
constexpr const char *kOpDisable = "disable";
constexpr const char *kOpApAuthDisable = "accesspoint_auth_disable";
constexpr const char *kOpClearWhiteList = "clear_white_list";
constexpr const char *kOpAddWhiteList = "add_white_list";
constexpr const char *kOpAddAuthUser = "add_auth_user";
constexpr const char *kOpDelAuthUser = "del_auth_user";
constexpr const char *kOpClearAuthUser = "clear_auth_user";
constexpr const char *kOpSetExpireTime = "set_expire_time";
constexpr const char *kOpSetAgingTime = "set_aging_time";
constexpr const char *kOpClearInterfaceAuthInfo = "clear_interface_auth_info";
constexpr const char *kOpAddInterfaceAuthInfo = "add_interface_auth_info";

} // namespace kmod

#endif
