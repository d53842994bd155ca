#include "sysutil.h"

#include <cstdlib>
#include <cstring>

/*
 * Every byte but the unreserved A-Z a-z 0-9 - . _ becomes %XX; '~', which
 * RFC 3986 leaves unreserved, too: the firmware's notification fields are
 * separated by it, so an encoded value always stays one field.
 */
size_t url_encode_into(char *out, const char *text, size_t len)
{
	static const char hex[] = "0123456789ABCDEF";
	char *at = out;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text), *end = p + len; p < end; p++) {
		unsigned char c = *p;
		if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
		    c == '_') {
			*at++ = static_cast<char>(c);
			continue;
		}
		*at++ = '%';
		*at++ = hex[c >> 4];
		*at++ = hex[c & 0xf];
	}
	return static_cast<size_t>(at - out);
}

char *url_encode(const char *text)
{
	if (!text)
		return nullptr;
	size_t len = strlen(text);
	char *out = static_cast<char *>(malloc(3 * len + 1));
	if (!out)
		return nullptr;
	out[url_encode_into(out, text, len)] = '\0';
	return out;
}
