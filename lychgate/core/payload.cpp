#include "lychgate/core/payload.h"

#include <cstring>

#include "lychgate/core/record_reader.h"

namespace {

bool is_continuation(unsigned char c)
{
	return (c & 0xC0) == 0x80;
}

// Bytes of the well-formed UTF-8 sequence at `s`; 1 for ASCII and for a byte
// that begins none (overlong forms, surrogates and code points past U+10FFFF
// included). Reads no further than the first byte that breaks the sequence.
size_t char_length(const unsigned char *s)
{
	unsigned char lead = s[0];
	if (lead < 0xC2 || lead > 0xF4)
		return 1;
	size_t n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
	// The second byte's range shuts out the overlong and surrogate forms.
	unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
	unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
	if (s[1] < low || s[1] > high)
		return 1;
	for (size_t i = 2; i < n; i++) {
		if (!is_continuation(s[i]))
			return 1;
	}
	return n;
}

bool ends_field(unsigned char c, const char *ends)
{
	return c == '\0' || strchr(ends, c) != nullptr;
}

} // namespace

bool read_text_field(const char **text, char *field, size_t size, size_t max_chars, const char *ends)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(*text);
	size_t used = 0;
	for (size_t chars = 0; chars < max_chars && !ends_field(*p, ends); chars++) {
		size_t n = char_length(p);
		if (used + n >= size)
			break;
		memcpy(field + used, p, n);
		used += n;
		p += n;
	}
	field[used] = '\0';
	*text = reinterpret_cast<const char *>(p);
	return used > 0 && ends_field(*p, ends);
}

bool read_login_portal_id(const char *request, int *portal_id)
{
	// The fields after it are the login's to judge.
	RecordReader r(request);
	for (int i = 0; i < 5; i++)
		if (!r.skip_text())
			return false;
	return r.read_id(portal_id);
}
