#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfm.h"
#include "cfm_keys.h"
#include "lychgate/codes/sms/sms.h"
#include "lychgate/core/log.h"
#include "lychgate/core/rows.h"
#include "sysutil.h"
#include "tables/portal_auth.h"

namespace {

// The built-in providers' hosts; settings so that a test or a local relay can stand in.

template <size_t N>
void copy_cut(char (&field)[N], const char *text)
{
	size_t n = strnlen(text, N - 1);
	// Never end inside a UTF-8 sequence: half a character would spoil the encoding.
	if (text[n] != '\0')
		while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
			n--;
	memcpy(field, text, n);
	field[n] = '\0';
}

template <size_t N>
void setting(const char *key, char (&field)[N])
{
	field[0] = '\0';
	GetValue(key, field);
}

std::string gateway_host(const char *key)
{
	char host[128] = "";
	return GetValue(key, host) && host[0] ? host : cfm_key_default(key);
}

// `text` percent-encoded; the raw text where encoding fails, as the providers' URLs always had it.
std::string encoded_or_raw(const char *text)
{
	char *e = url_encode(text);
	std::string s = e ? e : text;
	free(e);
	return s;
}

// Replaces the placeholder; consumes `text`. NULL when `text` is NULL or on failure.
char *replace_owned(char *text, const char *pattern, const char *replacement)
{
	if (!text)
		return nullptr;
	char *out = str_replace(text, pattern, replacement);
	free(text);
	return out;
}

/*
 * What of a custom template is logged: scheme, host and path. Its credentials
 * sit in the user information before the host ("user:pass@", cut up to the
 * last '@', as a password may hold a raw '/') and in the query or fragment.
 */
std::string loggable_url(const char *url)
{
	std::string u(url, strcspn(url, "?#"));
	size_t scheme = u.find("://");
	size_t host = scheme == std::string::npos ? 0 : scheme + 3;
	size_t at = u.rfind('@');
	if (at != std::string::npos && at >= host)
		u.erase(host, at + 1 - host);
	return u;
}

void read_test_settings(sms_t *sms)
{
	sms->provider = prod_cfm_get_int_val("test.sms.provider");
	setting("test.sms.content", sms->content);
	setting("test.sms.fail_feature", sms->fail_feature);
	if (sms->provider == SMS_PROVIDER_JXT) {
		setting("test.sms.username", sms->name);
		setting("test.sms.password", sms->pwd);
		copy_cut(sms->encode, "gb2312");
	} else if (sms->provider == SMS_PROVIDER_NEXMO) {
		setting("test.sms.api_key", sms->name);
		setting("test.sms.api_secret", sms->pwd);
		copy_cut(sms->encode, "utf8");
	} else {
		setting("test.sms.encoding", sms->encode);
		setting("test.sms.api_url", sms->api_url);
	}
}

bool read_portal(sms_t *sms, int id)
{
	db_table_t *portals = get_portal_auth_table();
	if (!portals)
		return false;
	row_ptr portal(portals->get(portals, id));
	if (!portal)
		return false;
	const db_row_t *p = portal.get();
	sms->provider = p->values[PORTAL_COL_SMS_PROVIDER].i;
	copy_cut(sms->content, col_text(p, PORTAL_COL_SMS_CONTENT));
	if (sms->provider == SMS_PROVIDER_JXT) {
		copy_cut(sms->name, col_text(p, PORTAL_COL_SMS_NAME));
		copy_cut(sms->pwd, col_text(p, PORTAL_COL_SMS_PWD));
		copy_cut(sms->encode, "gb2312");
	} else if (sms->provider == SMS_PROVIDER_NEXMO) {
		copy_cut(sms->name, col_text(p, PORTAL_COL_SMS_KEY));
		copy_cut(sms->pwd, col_text(p, PORTAL_COL_SMS_SECERCT));
		copy_cut(sms->encode, "utf8");
	} else {
		copy_cut(sms->api_url, col_text(p, PORTAL_COL_SMS_URL));
		copy_cut(sms->fail_feature, col_text(p, PORTAL_COL_SMS_FAIL_CODE));
		copy_cut(sms->encode, col_text(p, PORTAL_COL_SMS_CODE_TYPE));
	}
	return true;
}

// An allocated copy of a template built in `n` bytes of `url`; a cut one would lose its
// placeholders or send credentials cut short.
char *whole_url(const char *url, int n, size_t size)
{
	if (n < 0 || static_cast<size_t>(n) >= size) {
		LG_ERROR("sms gateway url too long");
		return nullptr;
	}
	return strdup(url);
}

} // namespace

int get_sms_info(sms_t *sms, int id, int is_test)
{
	memset(sms, 0, sizeof(*sms));
	if (is_test)
		read_test_settings(sms);
	else if (!read_portal(sms, id))
		return 0;
	LG_DEBUG("provider:%d~name:%s~api_url:%s", sms->provider, sms->name, loggable_url(sms->api_url).c_str());
	LG_DEBUG("content:%s~encode:%s~fail_feature:%s", sms->content, sms->encode, sms->fail_feature);
	return 1;
}

char *gen_sms_content(const char *code, const sms_t *sms)
{
	char *text = str_replace(sms->content, "$$CODE$$", code);
	if (!text) {
		LG_ERROR("Failed to replace sms code");
		return nullptr;
	}
	if (strcasecmp(sms->encode, "gb2312") == 0 || strcasecmp(sms->encode, "gbk") == 0) {
		char *chinese = encode_chinese("gb2312", text);
		free(text);
		if (!chinese) {
			LG_ERROR("Failed to encode chinese");
			return nullptr;
		}
		text = chinese;
	}
	char *out = url_encode(text);
	free(text);
	return out;
}

char *get_api_url(const sms_t *sms)
{
	char url[256];
	int n;
	switch (sms->provider) {
	case SMS_PROVIDER_JXT:
	case SMS_PROVIDER_NEXMO:
		break;
	default:
		return sms->api_url[0] ? strndup(sms->api_url, 255) : nullptr;
	}
	if (!sms->name[0] || !sms->pwd[0])
		return nullptr;
	std::string name = encoded_or_raw(sms->name), pwd = encoded_or_raw(sms->pwd);
	if (sms->provider == SMS_PROVIDER_JXT)
		n = snprintf(url, sizeof(url), "http://%s:8009/sys_port/gateway/index.asp?id=%s&pwd=%s&to=%s&content=%s",
			     gateway_host("sms.host.jxt").c_str(), name.c_str(), pwd.c_str(), "$$PHONENUM$$",
			     "$$MSG$$");
	else
		n = snprintf(url, sizeof(url),
			     "https://%s/sms/json?type=unicode&api_key=%s&api_secret=%s&to=%s&from=X&text=%s",
			     gateway_host("sms.host.nexmo").c_str(), name.c_str(), pwd.c_str(), "$$PHONENUM$$",
			     "$$MSG$$");
	return whole_url(url, n, sizeof(url));
}

char *gen_sms_url(const char *phone, const char *content, const sms_t *sms)
{
	// Raw, a number's "+" would reach the gateway as a space.
	char *number = url_encode(phone);
	if (!number)
		return nullptr;
	char *url = replace_owned(get_api_url(sms), "$$PHONENUM$$", number);
	free(number);
	return replace_owned(url, "$$MSG$$", content);
}
