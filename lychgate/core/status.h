/*
 * What the daemon tells its operator (lgctl status): its pid, the uptime
 * it started at and what it did since, in the file LYCHGATE_STATUS_FILE
 * under the device root, one "key value" line each:
 *   pid N / started UPTIME / logins N / sms N / emails N
 * Written whole (a temporary file renamed over it) at the start and then
 * within a second of every change; a reader never sees half a file.
 */
#ifndef LYCHGATE_STATUS_H
#define LYCHGATE_STATUS_H

#define LYCHGATE_STATUS_FILE "/var/run/lychgate.status"

enum status_counter_t {
	STATUS_LOGINS,		/* logins accepted */
	STATUS_SMS_SENT,	/* SMS codes the gateway took */
	STATUS_EMAILS_SENT,	/* code mails the server took */
	STATUS_COUNTERS,
};

/* Any thread. */
void status_count(status_counter_t counter);
/* Writes the file afresh: the daemon has just started. */
void status_start(void);
/* Interval handler: writes the file when a counter moved since the last write. */
void status_tick(const char *topic, void *arg, unsigned int len);

#endif
