/*
 * One kernel event's packet, as the module sends it: the JSON text of an
 * object, whose members go to the caller's object. No socket touched, so
 * the receive side, its tests and the fuzz target share it.
 */
#ifndef KMOD_EVENT_PARSE_H
#define KMOD_EVENT_PARSE_H

#include <cjson/cJSON.h>

#include <cstddef>

namespace kmod {

/*
 * Adds the members of the object in the `len` bytes at `text` (not
 * NUL-terminated) to `msg`, an object. 0, or -1 with errno: EINVAL when `msg`
 * is no object, EBADMSG when the text is no JSON object, ENOMEM.
 */
int parse_event(const char *text, size_t len, cJSON *msg);

} // namespace kmod

#endif
