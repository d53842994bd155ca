/* The offline message by which a kick ends a session, as the daemon serves it. */
#ifndef LGCTL_KICK_H
#define LGCTL_KICK_H

#include <string>

namespace lgctl {

constexpr const char *kOfflineTopic = "auth.user.offline";

/* One online session, as the offline message names it. */
struct Session {
	std::string type, username, mac, ip;
};

/*
 * "type~user name~MAC~IP" for the session. The daemon finds the session by
 * its IP; a field it would refuse (empty, too long, holding "~") goes as
 * "XXX", as the kernel's own offline message does.
 */
std::string offline_payload(const Session &s);

} // namespace lgctl

#endif
