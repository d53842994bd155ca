/* The daemon's spine: start-up, signals, housekeeping and the default portal. */
#ifndef LYCHGATE_MAIN_H
#define LYCHGATE_MAIN_H

/* 1 when the daemon is ready, 0 when start-up failed. */
int initialize(void);
/*
 * initialize() but for the signals and the portal side (its threads, the
 * module, its topics): the HTTPS client, the tables and their known state.
 */
int initialize_session(void);

void set_signal_handler(void);
void signal_handler(int signo);

/* Create, or bring in line with the settings, the default portal definition and page. */
void init_portal_auth(void);
void init_portal_board(void);

/* Subscribes the session topics, in the order of the topic table. */
void subscribe_session_topics(void);

#endif
