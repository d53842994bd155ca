/* lgctl status: the portal, its module and the daemon at a glance. */
#ifndef LGCTL_STATUS_H
#define LGCTL_STATUS_H

#include <string>
#include <vector>

namespace lgctl {

int status_command(const std::vector<std::string> &words, bool json);

} // namespace lgctl

#endif
