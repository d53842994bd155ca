/* Ending online sessions the way the daemon serves it: their offline message on the bus. */
#ifndef LGCTL_KICK_H
#define LGCTL_KICK_H

#include <string>
#include <vector>

#include "tools/lgctl/tables.h"

namespace lgctl {

constexpr const char *kOfflineTopic = "auth.user.offline";

/*
 * "type~user name~MAC~IP" for the session. The daemon finds the session by
 * its IP; a field it would refuse (empty, too long, holding "~") goes as
 * "XXX", as the kernel's own offline message does.
 */
std::string offline_payload(const Session &s);

/*
 * Publishes each payload (with its NUL) on `topic` at the device's broker
 * and waits until the broker has them all; false with the reason in
 * `error` when that does not happen within `timeout_s`.
 */
bool publish_all(const char *topic, const std::vector<std::string> &payloads, int timeout_s, std::string *error);

} // namespace lgctl

#endif
