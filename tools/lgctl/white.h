/*
 * White lists written as the web server writes them: the "auth-white" row,
 * then "auth.update.white", on which the daemon gives the module its lists
 * anew.
 */
#ifndef LGCTL_WHITE_H
#define LGCTL_WHITE_H

#include <string>
#include <vector>

namespace lgctl {

/* lgctl white ...: `words` from its verb on; no verb lists them. */
int white_command(const std::vector<std::string> &words, bool json);

} // namespace lgctl

#endif
