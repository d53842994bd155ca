/* What lgctl reads from the device's tables. */
#ifndef LGCTL_TABLES_H
#define LGCTL_TABLES_H

#include <string>
#include <vector>

#include "tools/lgctl/report.h"

namespace lgctl {

/* One online session, as the offline message names it. */
struct Session {
	std::string type, username, mac, ip;
};

enum class Match { IP, MAC, USER };

/* False when the table could not be opened or read. Secrets are never part of a report. */
bool online_report(Report *r);
bool accounts_report(Report *r);
bool white_report(Report *r);

/* The online sessions whose IP, MAC (any case) or user name is `value`. */
bool find_sessions(Match by, const std::string &value, std::vector<Session> *found);

} // namespace lgctl

#endif
