/*
 * The module's authorised users converge to the session rows. What the
 * module did not take is owed: a removal, a clear, or the rows themselves
 * once it may have lost them (it came back, or a request went unanswered).
 * The interval handler pays the debt whenever the module answers again,
 * trying less often while it does not. Bus loop thread only, but for
 * module_came_back().
 */
#ifndef LYCHGATE_MODULE_SYNC_H
#define LYCHGATE_MODULE_SYNC_H

void module_owe_delete(const char *ip);
void module_owe_clear(void);
void module_owe_resync(void);
/* Any thread: the listener reconnected to a module that came back by itself; tried at once. */
void module_came_back(void);

/* The module took an add, removal or clear: what that settles is no longer owed. */
void module_took_add(const char *ip);
void module_took_delete(const char *ip);
void module_took_clear(void);

/*
 * Whether the portal is on, its module loaded: only then must the module
 * hold every session's address. Off, nothing is guarded and every call fails.
 */
bool module_guards(void);

/* Interval handler: retries the owed clear and removals, then puts every row to the module again. */
void module_sync_tick(const char *topic, void *arg, unsigned int len);

#endif
