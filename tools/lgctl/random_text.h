/* Names and passwords drawn from the system's random source (getrandom). */
#ifndef LGCTL_RANDOM_TEXT_H
#define LGCTL_RANDOM_TEXT_H

#include <string>

namespace lgctl {

/*
 * `length` characters, each drawn uniformly from letters and digits that
 * cannot be misread on paper (no 0/O, 1/l/I); "" when the random source fails.
 */
std::string random_text(size_t length);

} // namespace lgctl

#endif
