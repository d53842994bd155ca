/*
 * Converts MAC addresses between text and bytes, changes case in place, and replaces substrings
 * into a new malloc'ed string that the caller frees. Parsing checks the length and separators
 * before it hands out a result, and replacing counts the matches first so that a single allocation
 * fits.
 */
#include "sysutil.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sysutil {

static int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	// The cast matters: tolower is undefined for negative values other than EOF.
	c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

} // namespace sysutil

/* "XX:XX:XX:XX:XX:XX" or with '-', one separator kind throughout, nothing after. */
int mac_str_to_bin(const char *text, unsigned char *bytes)
{
	// Six pairs of digits and five separators make 17.
	if (!text || !bytes || strlen(text) != 17)
		return 0;
	char sep = text[2];
	if (sep != ':' && sep != '-')
		return 0;
	unsigned char parsed[6];
	for (int i = 0; i < 6; i++) {
		const char *p = text + i * 3;
		int hi = sysutil::hex_value(p[0]);
		int lo = sysutil::hex_value(p[1]);
		// The last pair has no separator after it, so p[2] is checked only for the first five.
		if (hi < 0 || lo < 0 || (i < 5 && p[2] != sep))
			return 0;
		parsed[i] = static_cast<unsigned char>(hi << 4 | lo);
	}
	// Copied only once all six parsed, so a bad text leaves bytes unchanged.
	memcpy(bytes, parsed, sizeof(parsed));
	return 1;
}

char *mac_bin_to_str(const unsigned char *bytes, char *buf, size_t size)
{
	if (!bytes || !buf || size < 18)
		return nullptr;
	snprintf(buf, size, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
		 bytes[3], bytes[4], bytes[5]);
	return buf;
}

char *str_to_upper(char *s)
{
	for (char *p = s; p && *p; p++)
		*p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
	return s;
}

char *str_to_lower(char *s)
{
	for (char *p = s; p && *p; p++)
		*p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
	return s;
}

char *str_replace(const char *text, const char *pattern, const char *replacement)
{
	// An empty pattern would match without moving forward and loop for good.
	if (!text || !pattern || !replacement || !*pattern)
		return nullptr;
	size_t plen = strlen(pattern), rlen = strlen(replacement);
	size_t count = 0;
	// Matches do not overlap: "aa" is found once in "aaa". The copying loop below must step the
	// same way, or the size would be wrong.
	for (const char *p = text; (p = strstr(p, pattern)); p += plen)
		count++;
	size_t tlen = strlen(text);
	// Only a longer replacement can overflow the size.
	if (rlen > plen && count > (SIZE_MAX - tlen - 1) / (rlen - plen))
		return nullptr;
	// "a-b-c" with "-" replaced by "::" needs 5 - 2 + 4 + 1 = 8 bytes.
	char *out = static_cast<char *>(malloc(tlen - count * plen + count * rlen + 1));
	if (!out)
		return nullptr;
	char *w = out;
	const char *from = text;
	for (const char *hit; (hit = strstr(from, pattern)); from = hit + plen) {
		memcpy(w, from, static_cast<size_t>(hit - from));
		w += hit - from;
		memcpy(w, replacement, rlen);
		w += rlen;
	}
	// Copies the rest after the last match, with the terminator.
	strcpy(w, from);
	return out;
}
