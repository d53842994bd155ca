/*
 * The nftables text of the portal: tables of our own, never the whole
 * ruleset. "bridge portal" tags every frame that enters br0 through a portal
 * port (the skb mark survives the pass up to the IP stack), passes the IPv6
 * of authorised guests and, with the access-point switch on, holds frames
 * bridged between ports; "inet portal" lets tagged packets of authorised or
 * white-listed guests through the device and confines the rest to DNS,
 * DHCP, the portal and the URL white list, with their web traffic diverted
 * to the redirect servers; "ip6 portal" guards a held guest's IPv6 before
 * the stack reassembles it; "ip portal" counts each authorised address's
 * bytes. Each family's packets meet only the chains that concern them, the
 * fewest rules for an authorised guest's. Of the device itself every guest
 * of a portal port, logged in or not, reaches only DHCP, DNS and the web
 * ports (80, 443, the redirect port) on the bridge's addresses (over IPv6
 * also DHCPv6), and no ICMPv6 but neighbour discovery. A held guest's IPv6
 * is TCP and UDP without extension headers or fragments, from the announced
 * prefix or link-local, besides neighbour discovery and router
 * solicitation.
 *
 * Sets: auth (ipv4 . mac, timeouts: the authorised pairs; copied into the
 * bridge table), active (pairs seen within the aging time, refreshed from
 * the packet path), known (every pair authorised and not yet reported
 * gone, so a restart finds those that aged out meanwhile), macs (MACs of
 * authorised pairs), white_mac, white_ip, white_url (resolved addresses),
 * portal_ip; bridge: ports, auth6 (ipv6 . mac . port: the IPv6 addresses
 * learned for an authorised MAC, which alone pass), guests6 (mac . port of
 * the authorised MACs), active6 (MACs whose IPv6 was seen within the aging
 * time), unlearned6 (ipv6 . mac: addresses such a MAC sent from on its port
 * that are not learned yet, for the backend to solicit); ip: up_bytes and
 * down_bytes, each authorised address with a counter of the bytes it sends
 * and gets through the device.
 */
#ifndef PORTALD_NFT_RULESET_H
#define PORTALD_NFT_RULESET_H

#include <string>
#include <vector>

#include "gateway/portald/enforcer.h"

namespace portald {
namespace nft {

/* The tables, sets and base chains, made when missing. */
std::string create_tables();
/* Removes the tables with all they hold; harmless when they are gone already. */
std::string remove_tables();
/*
 * Replaces the rules, the ports (the interfaces of the entries in force, kept
 * ones included) and the portal addresses for `s`.
 */
std::string rules(const Settings &s, const std::vector<std::string> &ports, long long aging_ms);

/* Could be a Linux interface name, and is safe inside nft quotes. */
bool valid_ifname(const std::string &name);

/* " timeout <ms>ms", or "" for none (0, or beyond what the kernel takes). */
std::string timeout_clause(long long ms);

/* The address's counters, from 0, for an address that has none. */
std::string counters_new(const std::string &ip);
/* The address's counters gone, whether they were there or not. */
std::string counters_absent(const std::string &ip);

/* Makes element `elem` of `set` ("inet portal auth") absent, whether it was there or not. */
std::string ensure_absent(const std::string &set, const std::string &elem);
/* `elem` of `set` afresh, with `extra` (timeout, comment). */
std::string put_fresh(const std::string &set, const std::string &elem, const std::string &extra);
/* Adds `elems` to `set`; "" for none. */
std::string add_all(const std::string &set, const std::vector<std::string> &elems);
/* Replaces the whole content of `set` with `elems`. */
std::string refill(const std::string &set, const std::vector<std::string> &elems);

} // namespace nft
} // namespace portald

#endif
