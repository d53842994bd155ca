#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "ate/ate_log.h"

namespace {

const char *const secret_names[] = {"WPA_PW", "MeshPW", "wlan0.0_bss_wpapsk_key", "VL_MESH_KEY"};
/*
 * Keys that may follow a key's value after ';': the batch keys and the
 * fields of the information string (besides WAN<n>MAC). Only such a pair
 * ends a value given after '=' or ':'; any other ";name=" may be part of it.
 */
const char *const pair_names[] = {
	"MAC", "BOOT_WAIT", "PIN", "SSID", "SN", "COUNTRY", "MAXPOWER", "WPS", "CHANNEL", "WAIT_TIME",
	"WPA_PW", "RFTestFlag", "ThroughputTestFlag", "FinishTestFlag", "BootWaitFlag", "MeshID",
	"MeshPW", "MeshGroupSn", "MTU_STATIC", "MTU_DHCP", "MTU_PPPOE", "MTU_PPTP", "MTU_L2TP", "HV",
	"SV", "LANMAC", "LANGUAGEINFO", "DATA", "MAXPOWER_2G", "MAXPOWER_5G"};
bool name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

bool wan_mac_name(const std::string &w)
{
	if (w.size() < 7 || strncasecmp(w.c_str(), "WAN", 3) != 0 ||
	    strcasecmp(w.c_str() + w.size() - 3, "MAC") != 0)
		return false;
	for (size_t i = 3; i < w.size() - 3; i++)
		if (!isdigit(static_cast<unsigned char>(w[i])))
			return false;
	return true;
}

/* Whether `p` starts "NAME=" with a name of pair_names. */
bool known_pair_at(const char *p)
{
	const char *q = p;
	while (name_char(*q))
		q++;
	if (q == p || *q != '=')
		return false;
	std::string word(p, q);
	for (const char *name : pair_names)
		if (strcasecmp(word.c_str(), name) == 0)
			return true;
	return wan_mac_name(word);
}

/* Length of the secret name that starts a word at `p`, 0 when none does. */
size_t secret_at(const char *text, const char *p)
{
	if (p > text && name_char(p[-1]))
		return 0;
	for (const char *name : secret_names) {
		size_t n = strlen(name);
		if (strncasecmp(p, name, n) == 0 && !name_char(p[n]))
			return n;
	}
	return 0;
}

/*
 * The separator after a secret name: blanks, at most one punctuation mark,
 * blanks. *pair tells whether it was '=' or ':' (a KEY=VALUE pair).
 */
const char *skip_separator(const char *p, bool *pair)
{
	*pair = false;
	p += strspn(p, " \t");
	if (*p && *p != ';' && *p != '"' && *p != '\'' && ispunct(static_cast<unsigned char>(*p))) {
		*pair = *p == '=' || *p == ':';
		p++;
		p += strspn(p, " \t");
	}
	return p;
}

/*
 * End of a secret's value. A pair's value runs to the ';' before the next
 * known pair, whatever spaces or ';' it holds; any other value (a word of a
 * request, with all the words after it) runs to the end of the text.
 */
const char *value_end(const char *p, bool pair)
{
	if (!pair)
		return p + strlen(p);
	while (*p && !(*p == ';' && known_pair_at(p + 1)))
		p++;
	return p;
}

} // namespace

const char ATE_MASK[] = "******";

std::string ate_mask_text(const char *text)
{
	std::string out;
	if (!text)
		return out;
	const char *p = text;
	while (*p) {
		size_t n = secret_at(text, p);
		if (!n) {
			out += *p++;
			continue;
		}
		bool pair;
		const char *value = skip_separator(p + n, &pair);
		/* a name followed by nothing, or directly by ';', has no value */
		bool has_value = value > p + n || *value == '"' || *value == '\'';
		const char *end = has_value ? value_end(value, pair) : value;
		out.append(p, value);
		if (end > value)
			out += ATE_MASK;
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
			return ATE_MASK;
	return value;
}
