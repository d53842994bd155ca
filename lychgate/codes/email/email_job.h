/*
 * The e-mail send job "TAG~ADDRESS~PORTAL_ID" and the mail's date texts:
 * pure functions (no store, socket or clock), shared by the workers, the
 * tests and the fuzz target.
 */
#ifndef LYCHGATE_EMAIL_JOB_H
#define LYCHGATE_EMAIL_JOB_H

#include <stddef.h>
#include <time.h>

typedef struct {
	char tag[4 * 99 + 1];	/* opaque, returned in the notification */
	char addr[4 * 63 + 1];	/* cut to 63 characters when the job's is longer */
	int portal_id;		/* 0: a test send from the settings page */
	int addr_too_long;
} email_job_t;

typedef enum {
	EMAIL_JOB_MALFORMED = 0,	/* fewer than three fields: only logged */
	EMAIL_JOB_BAD_ADDRESS = 1,	/* three fields, but nothing may be sent to the address */
	EMAIL_JOB_OK = 2,
} email_job_res_t;

/*
 * Reads a job into `job`, zeroed when it is malformed: a tag of 1 to 99
 * characters, a non-empty address, a portal id of decimal digits in int
 * range and nothing after it. An address over 63 characters, or one holding
 * a control byte, a space, one of <>"(),;\[] or no '@' between a local part
 * and a domain, is a bad address: it could add recipients or headers.
 */
email_job_res_t parse_email_job(const char *text, email_job_t *job);
int email_addr_is_valid(const char *addr);

/*
 * The device's zone as "GMT%c%u:%02u" for an offset in seconds east of UTC,
 * POSIX-style: the sign is '-' east of UTC and '+' otherwise ("GMT-8:00").
 */
void mail_zone_text(long offset, char *buf, size_t size);
/*
 * RFC 5322 date of the instant `now` (seconds since the epoch) on the wall
 * clock of the zone `offset` seconds east of UTC, with that numeric zone:
 * "Mon, 21 Dec 2026 08:00:00 +0800". Thread-safe; no environment is read.
 */
void mail_date_text(time_t now, long offset, char *buf, size_t size);

#endif
