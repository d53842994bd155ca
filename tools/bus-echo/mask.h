/* What of a bus message the console may show. */
#ifndef TOOLS_BUS_ECHO_MASK_H
#define TOOLS_BUS_ECHO_MASK_H

#include <string>

/*
 * The payload with its secrets replaced by "***": the password or code of a
 * login record ("auth.request.auth", "portal.request.auth", also as mesh
 * forwards "mesh/<node>/<topic>"), and in any payload all that follows
 * "NAME=" where NAME is a setting that holds a key, password or secret.
 */
std::string mask_payload(const std::string &topic, std::string payload);

#endif
