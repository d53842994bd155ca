#include <strings.h>

#include <cctype>
#include <cstring>

#include "ate/ate_log.h"

namespace {

const char *const secret_names[] = {"WPA_PW", "MeshPW", "wlan0.0_bss_wpapsk_key", "VL_MESH_KEY"};
const char mask[] = "******";

/* Length of the secret name at `p`, 0 when none starts there. */
size_t secret_at(const char *p)
{
	for (const char *name : secret_names) {
		size_t n = strlen(name);
		if (strncasecmp(p, name, n) == 0 && (p[n] == '=' || p[n] == ' '))
			return n;
	}
	return 0;
}

bool word_start(const std::string &done, const char *text, const char *p)
{
	if (p == text)
		return true;
	char c = done.empty() ? '\0' : done.back();
	return c == ' ' || c == ';' || c == ':' || c == '[' || c == '{';
}

/* Whether `p` starts a further "NAME=" pair after a ';'. */
bool next_pair_at(const char *p)
{
	const char *q = p;
	while (isalnum(static_cast<unsigned char>(*q)) || *q == '_' || *q == '.')
		q++;
	return q > p && *q == '=';
}

/*
 * End of the value at `p`. After '=' the value runs to the ';' that starts
 * the next pair, since a stored key may hold spaces and ';'; otherwise it is
 * a word with its quoted parts.
 */
const char *value_end(const char *p, bool after_equals)
{
	if (after_equals) {
		while (*p && !(*p == ';' && next_pair_at(p + 1)))
			p++;
		return p;
	}
	while (*p && *p != ' ') {
		if (*p == '"') {
			const char *q = strchr(p + 1, '"');
			if (!q)
				return p + strlen(p);
			p = q;
		}
		p++;
	}
	return p;
}

} // namespace

std::string ate_mask_text(const char *text)
{
	std::string out;
	if (!text)
		return out;
	const char *p = text;
	while (*p) {
		size_t n = word_start(out, text, p) ? secret_at(p) : 0;
		if (!n) {
			out += *p++;
			continue;
		}
		out.append(p, n);
		p += n;
		bool equals = *p == '=';
		while (*p == ' ' || (equals && *p == '=')) {
			out += *p;
			if (*p++ == '=')
				break;
		}
		const char *end = value_end(p, equals);
		if (end > p)
			out += mask;
		p = end;
	}
	return out;
}

const char *ate_mask_value(const char *key, const char *value)
{
	if (!key)
		return value;
	for (const char *name : secret_names)
		if (strcasecmp(key, name) == 0)
			return mask;
	return value;
}
