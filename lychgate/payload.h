/* Checks on the text fields of bus payloads, read with width-limited patterns. */
#ifndef LYCHGATE_PAYLOAD_H
#define LYCHGATE_PAYLOAD_H

#include <arpa/inet.h>

static inline bool is_ipv4(const char *ip)
{
	struct in_addr addr;
	return inet_pton(AF_INET, ip, &addr) == 1;
}

/*
 * True when the field that a pattern stopped reading at offset `end` (its
 * "%n") was read whole: a width limit cuts an over-long last field short,
 * and its head may look valid ("10.0.0.1000" read as "10.0.0.100").
 */
static inline bool field_read_whole(const char *text, int end)
{
	if (end < 0)
		return false;
	char next = text[end];
	return next == '\0' || next == '~' || next == '\r' || next == '\n';
}

#endif
