/*
 * The portal-module stand-in's own control socket, used by portalctl: one
 * stream connection per command, a line "<command> [argument]" in, the answer
 * out ("0\n" and the output, or "-1 <reason>\n"), then the stand-in closes.
 *
 *   state            the module's whole state as JSON
 *   messages         the latest 4096 control requests received, in order, one
 *                    a line: "<op> <message>", with " -> refused: <reason>" when
 *                    refused; loads and unloads appear as "-- load [FILE]" /
 *                    "-- unload"; a first line "-- N earlier not kept" counts
 *                    the older ones
 *   counters         the bytes of each authorised address through the device,
 *                    {"IP": {"Up": N, "Down": N}, ...} (nftables backend only)
 *   addresses6       the IPv6 addresses let through for each authorised MAC,
 *                    {"MAC": ["ADDRESS", ...], ...} (nftables backend only)
 *   age IP           ages the client out now and sends its kernel event; refused,
 *                    the client kept, when the backend cannot remove it
 *   event TEXT       sends TEXT as a kernel event, unchecked
 *   refuse OP [N]    refuses the next N (1) requests of OP
 *   unload | load [FILE] | reload   as rmmod / insmod (of FILE) would;
 *                    state shows the FILE of the load as "ModuleFile"
 */
#ifndef PORTALD_H
#define PORTALD_H

namespace portald {

constexpr const char *kToolPath = "/var/run/portald.sock";

} // namespace portald

#endif
