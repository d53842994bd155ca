/* A bridge forwarding database of many stations, made in one batch. */
#ifndef TESTSUPPORT_FDB_H
#define TESTSUPPORT_FDB_H

#include <string>
#include <vector>

namespace testsupport {

/* The MAC of station `n` of add_fdb_stations: "02:5a:00:HH:MM:LL". */
std::string fdb_station_mac(int n);

/*
 * Adds `count` static entries to the forwarding database of `bridge`
 * (which must exist): station n on port ports[n % ports.size()], each port
 * made a port of the bridge first (a veth, its peer PORT"p") when it is not there yet. One
 * `bridge -batch`, so 10,000 take well under a second. False on failure.
 */
bool add_fdb_stations(const std::string &bridge, const std::vector<std::string> &ports, int count);

} // namespace testsupport

#endif
