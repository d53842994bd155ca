/*
 * The announcements of sessions that other modules let through (the PPPoE
 * server, the web server): "type~user~IP~MAC" on "auth.user.online" and
 * "type~user~MAC~IP" on "auth.user.offline". Read with no store or socket
 * touched; the fields are width-limited and always terminated.
 */
#ifndef LYCHGATE_ANNOUNCEMENT_H
#define LYCHGATE_ANNOUNCEMENT_H

#include "lychgate/core/payload.h"

/* Limits of the announcements' text fields, in characters. */
enum { ANNOUNCE_TYPE_CHARS = 15, ONLINE_NAME_CHARS = 32, OFFLINE_NAME_CHARS = 31 };

typedef struct {
	char type[text_field_size(ANNOUNCE_TYPE_CHARS)];
	char username[text_field_size(ONLINE_NAME_CHARS)];
	char ip[16];
	char mac[18];
} announcement_t;

/*
 * The number of good leading fields of an online announcement: an over-long
 * type or user name, an IP that is not IPv4, or a MAC that is not a MAC or is
 * cut short, ends the count. 4 when it is whole.
 */
int read_online_announcement(const char *text, announcement_t *a);
/* True when an offline announcement is whole; its IP and MAC are not checked further. */
bool read_offline_announcement(const char *text, announcement_t *a);

#endif
