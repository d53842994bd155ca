/*
 * Reads a login record of seven fields separated by '~' into an auth_info_t, and masks the
 * password of such a record for the log. The fields are taken left to right through one moving
 * pointer, and the first bad one ends the reading. The structure is zeroed beforehand, so after a
 * failure the fields not reached are zero.
 */
#include "lychgate/auth_record.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lychgate/log.h"
#include "lychgate/payload.h"
#include "sysutil.h"

namespace {

// True when nothing but a line end follows the portal id.
bool ends_record(const char *rest)
{
	return rest[strspn(rest, "\r\n")] == '\0';
}

// Reads "type~user~password~MAC~IP~extra~" into `info`; `*text` is left at the portal id.
bool read_record_fields(const char **text, auth_info_t *info)
{
	int end = -1;
	if (!read_text_field(text, info->type, sizeof(info->type), AUTH_TYPE_CHARS) || !take_separator(text))
		return false;
	if (!read_text_field(text, info->username, sizeof(info->username), AUTH_NAME_CHARS) || !take_separator(text))
		return false;
	if (!read_text_field(text, info->password, sizeof(info->password), AUTH_PASSWORD_CHARS) ||
	    !take_separator(text))
		return false;
	// sscanf returns 2 even when the '~' after the IP is missing; `end` then stays -1, which is
	// why it is tested as well.
	if (sscanf(*text, "%17[^~]~%15[^~]~%n", info->mac_str, info->ip_str, &end) < 2 || end < 0)
		return false;
	*text += end;
	return read_text_field(text, info->extra_info, sizeof(info->extra_info), AUTH_EXTRA_CHARS) &&
	       take_separator(text);
}

} // namespace

std::string masked_auth_record(const char *record)
{
	std::string text = record;
	size_t first = text.find('~');
	if (first == std::string::npos)
		return text;
	size_t second = text.find('~', first + 1);
	if (second == std::string::npos)
		return text;
	size_t third = text.find('~', second + 1);
	// "sms~bob~1234~rest" has its separators at 3, 7 and 12, so the 4 characters from 8 on become
	// "***". Without a third separator everything after the second is masked.
	text.replace(second + 1, (third == std::string::npos ? text.size() : third) - second - 1, "***");
	return text;
}

int read_auth_record(const char *string, auth_info_t *info)
{
	memset(info, 0, sizeof(*info));
	if (!string)
		return 0;

	const char *id = string;
	char *after = nullptr;
	long auth_id = 0;
	if (read_record_fields(&id, info)) {
		// strtol does not clear errno on success, so an old ERANGE would make a good id look out
		// of range.
		errno = 0;
		auth_id = strtol(id, &after, 10);
	}
	// `after` is still NULL when the fields before the id were bad, and equals `id` when no number
	// was found.
	if (!after || after == id) {
		LG_ERROR("sscanf data: %s", masked_auth_record(string).c_str());
		return 0;
	}
	// The id is the last field: digits that fit an int, and nothing after them
	// ("~more" is an eighth field).
	if (!isdigit(static_cast<unsigned char>(id[0])) || errno == ERANGE || auth_id > INT_MAX || !ends_record(after))
		return 0;
	// The digit test keeps out the sign and the spaces strtol accepts, so the id lies between 0
	// and INT_MAX and the cast loses nothing.
	info->auth_id = static_cast<int>(auth_id);
	if (!is_ipv4(info->ip_str))
		return 0;
	info->ip_bin = static_cast<int>(ntohl(inet_addr(info->ip_str)));
	if (!mac_str_to_bin(info->mac_str, info->mac_bin))
		return 0;
	str_to_upper(info->mac_str);
	return 1;
}
