/* The tools' side of the stand-in's control socket (see portald.h). */
#ifndef PORTALD_CLIENT_H
#define PORTALD_CLIENT_H

#include <string>

namespace portald {

/*
 * Sends one command line and waits (5 s at most) for the answer. True when
 * the stand-in did it, with its output in `out`; false with the reason in
 * `error` (refused, not running, no answer).
 */
bool ask(const std::string &line, std::string *out, std::string *error);

} // namespace portald

#endif
