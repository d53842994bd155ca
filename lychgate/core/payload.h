/* Checks on the text fields of bus payloads, read with width-limited patterns. */
#ifndef LYCHGATE_PAYLOAD_H
#define LYCHGATE_PAYLOAD_H

#include <arpa/inet.h>
#include <stddef.h>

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

/* Bytes that hold `chars` characters of UTF-8 and the NUL. */
constexpr size_t text_field_size(size_t chars)
{
	return 4 * chars + 1;
}

/*
 * Copies the field at `*text`, up to the first byte of `ends` or the text's
 * end, into `field` of `size` (at least 1) bytes: at most `max_chars` UTF-8
 * characters and never part of one. A byte that begins no valid sequence
 * counts as one character, so junk is bounded as well. `*text` is left at the
 * first byte not copied. True when the field is not empty and was copied whole;
 * otherwise `field` holds what fitted.
 */
bool read_text_field(const char **text, char *field, size_t size, size_t max_chars, const char *ends = "~");

/* Steps over the "~" at `*text`; false when another byte stands there. */
static inline bool take_separator(const char **text)
{
	if (**text != '~')
		return false;
	++*text;
	return true;
}

/*
 * The portal id of a login request from a portal page: its sixth "~"
 * field, digits only, after five fields of at least one character each.
 * False when it cannot be read.
 */
bool read_login_portal_id(const char *request, int *portal_id);

#endif
