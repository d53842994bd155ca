/*
 * Who may talk to the stand-in: root of this machine only. Its socket
 * files are made 0600, and every request's sender is checked by its
 * credentials as the kernel reports them.
 */
#ifndef PORTALD_PEER_H
#define PORTALD_PEER_H

#include <sys/socket.h>

#include <string>

namespace portald {

/* Binds a non-blocking socket of `type` to firmware path `path`, mode 0600; -1 on failure. */
int bind_private_socket(int type, const char *path);
/* "" when the peer of connected socket `fd` is root; otherwise why it is refused. */
std::string connected_peer_refusal(int fd);
/* The same for a datagram received with its credentials (SO_PASSCRED) in `mh`. */
std::string datagram_peer_refusal(const msghdr &mh);

} // namespace portald

#endif
