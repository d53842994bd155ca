/*
 * Message bus: named topics between the processes of a device and the nodes
 * of a mesh, a dispatch loop with interval timers, and mesh forwarding.
 *
 * Handlers and interval handlers run only inside evbus_run(), on its thread,
 * one at a time. A handler gets a NUL-terminated copy of the payload: `data`
 * holds `len` bytes followed by a NUL, whatever bytes arrived. Several
 * handlers of one topic run in subscription order with the same payload.
 * evbus_publish() may be called from any thread; a process receives its own
 * publications. The connection to the broker is made on first use and made
 * again, with every subscription, after it is lost. The session is
 * persistent (the process name is its client id), so messages that arrive
 * while the connection is down, or across a broker restart, are kept for us.
 *
 * Arrived messages wait for the loop in a bounded queue (1024, as a job
 * queue). While it is full, the broker keeps the rest; a message that the
 * loop's own thread sends beyond it without a broker (unit tests) is
 * dropped with an error line.
 *
 * A payload is at most EVBUS_MAX_PAYLOAD bytes: evbus_publish() refuses a
 * bigger one (-1), and one that arrives bigger is dropped with an error line.
 */
#ifndef EVBUS_H
#define EVBUS_H

#ifdef __cplusplus
extern "C" {
#endif

#define EVBUS_MAX_PAYLOAD (64 * 1024)

typedef void (*evbus_handler_t)(const char *topic, void *data, unsigned int len);
/* An interval handler is called with a NULL topic, its argument and 0. */
typedef void (*evtimer_handler_t)(const char *topic, void *arg, unsigned int len);

int evbus_subscribe(const char *topic, evbus_handler_t handler);
int evbus_publish(const char *topic, const void *data, unsigned int len);
int evbus_set_interval(double seconds, evtimer_handler_t handler, void *arg);
/* Runs the loop; -1 at once when no transport to the broker can be made. */
int evbus_run(void);

/*
 * Hands a message this process has just handled to the other mesh nodes,
 * which dispatch it to their own handlers. A NULL topic forwards nothing, and
 * neither does a call made while handling a message that came from a peer.
 * The handlers of one message that each forward it send it once; any other
 * message a handler forwards (a sync after each change) is sent every time.
 */
int mesh_sync_msg(const char *topic, const void *data, unsigned int len);

#ifdef __cplusplus
}
#endif

#endif
