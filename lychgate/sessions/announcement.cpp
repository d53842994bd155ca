#include "lychgate/sessions/announcement.h"

#include <cstdio>
#include <cstring>

#include "sysutil.h"

int read_online_announcement(const char *text, announcement_t *a)
{
	memset(a, 0, sizeof(*a));
	const char *p = text;
	if (!read_text_field(&p, a->type, sizeof(a->type), ANNOUNCE_TYPE_CHARS) || !take_separator(&p))
		return a->type[0] ? 1 : 0;
	if (!read_text_field(&p, a->username, sizeof(a->username), ONLINE_NAME_CHARS) || !take_separator(&p))
		return a->username[0] ? 2 : 1;
	int end = -1;
	int n = sscanf(p, "%15[^~]~%17[^~]%n", a->ip, a->mac, &end);
	if (n < 1 || !is_ipv4(a->ip))
		return 2;
	unsigned char mac_bin[6];
	if (n < 2 || !field_read_whole(p, end) || !mac_str_to_bin(a->mac, mac_bin))
		return 3;
	return 4;
}

bool read_offline_announcement(const char *text, announcement_t *a)
{
	memset(a, 0, sizeof(*a));
	const char *p = text;
	int end = -1;
	return read_text_field(&p, a->type, sizeof(a->type), ANNOUNCE_TYPE_CHARS) && take_separator(&p) &&
	       read_text_field(&p, a->username, sizeof(a->username), OFFLINE_NAME_CHARS) && take_separator(&p) &&
	       sscanf(p, "%17[^~]~%15[^~]%n", a->mac, a->ip, &end) == 2 && field_read_whole(p, end);
}
