/*
 * Test controls of the message bus. Unit tests call evbus_use_inproc()
 * before any other bus call: publications then stay in the process and come
 * back through the same dispatch loop, as the broker would bring them.
 * Never included by daemon code.
 */
#ifndef EVBUS_INPROC_H
#define EVBUS_INPROC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Selects the in-process transport; no effect once the bus is in use. */
void evbus_use_inproc(void);
/* Makes evbus_run() return after the messages it has taken; any thread. */
void evbus_stop(void);
/*
 * Messages dropped because the loop thread itself sent more than the queue
 * of arrived messages holds; other senders wait for room instead.
 */
unsigned long evbus_dropped_messages(void);
/* The id under which this node forwards to the mesh. */
const char *evbus_node_id(void);
/* In-process only: a message as forwarded to the mesh by node `node`. */
void evbus_inproc_inject(const char *node, const char *topic, const void *data,
			 unsigned int len);
/*
 * In-process only: with a node id, every mesh forward of this process comes
 * back as if node `peer` had forwarded it; NULL (the default) drops them.
 */
void evbus_inproc_mesh_loopback(const char *peer);

#ifdef __cplusplus
}
#endif

#endif
