/* How many messages a queue of the bus holds: each job queue, and the arrived messages waiting for the loop. */
#ifndef EVBUS_QUEUE_LIMIT_H
#define EVBUS_QUEUE_LIMIT_H

#include <cstddef>

namespace evbus {

/* A stalled worker or handler must not eat the memory. */
constexpr size_t QUEUE_LIMIT = 1024;

} // namespace evbus

#endif
