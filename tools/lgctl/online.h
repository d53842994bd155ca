/* The online sessions as the administrator sees them, and their kicks. */
#ifndef LGCTL_ONLINE_H
#define LGCTL_ONLINE_H

#include <string>
#include <vector>

namespace lgctl {

/* lgctl online: the sessions with their time left, VLAN or SSID and bytes. */
int online_command(const std::vector<std::string> &words, bool json);
/* lgctl kick ip|mac|user VALUE [--wait SECONDS] */
int kick_command(const std::vector<std::string> &words, bool json);
/* The number of online sessions; -1 with the reason when the device keeps none. */
int online_count(std::string *why);

} // namespace lgctl

#endif
