#include "lychgate/login/login.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lychgate/core/log.h"
#include "lychgate/core/payload.h"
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
	if (sscanf(*text, "%17[^~]~%15[^~]~%n", info->mac_str, info->ip_str, &end) < 2 || end < 0)
		return false;
	*text += end;
	return read_text_field(text, info->extra_info, sizeof(info->extra_info), AUTH_EXTRA_CHARS) &&
	       take_separator(text);
}

/* `text` with its "~" field `n` (from 0) hidden; an empty or missing field stays as it is. */
std::string masked_field(const char *text, int n)
{
	std::string masked = text;
	size_t start = 0;
	for (int i = 0; i < n; i++) {
		start = masked.find('~', start);
		if (start == std::string::npos)
			return masked;
		start++;
	}
	size_t end = masked.find('~', start);
	if (end == std::string::npos)
		end = masked.size();
	if (end > start)
		masked.replace(start, end - start, "***");
	return masked;
}

} // namespace

std::string masked_auth_record(const char *record)
{
	return masked_field(record, 2);
}

std::string masked_login_request(const char *request)
{
	return masked_field(request, 1);
}

int read_auth_record(const char *string, auth_info_t *info, int log_unreadable)
{
	memset(info, 0, sizeof(*info));
	if (!string)
		return 0;

	const char *id = string;
	char *after = nullptr;
	long auth_id = 0;
	if (read_record_fields(&id, info)) {
		errno = 0;
		auth_id = strtol(id, &after, 10);
	}
	if (!after || after == id) {
		if (log_unreadable)
			LG_ERROR("sscanf data: %s", masked_auth_record(string).c_str());
		return 0;
	}
	// The id: digits that fit an int. It is the last field: "~more" is an
	// eighth field, refused, yet the id stays for the result.
	if (!isdigit(static_cast<unsigned char>(id[0])) || errno == ERANGE || auth_id > INT_MAX)
		return 0;
	info->auth_id = static_cast<int>(auth_id);
	if (!ends_record(after))
		return 0;
	if (!is_ipv4(info->ip_str))
		return 0;
	info->ip_bin = static_cast<int>(ntohl(inet_addr(info->ip_str)));
	if (!mac_str_to_bin(info->mac_str, info->mac_bin))
		return 0;
	str_to_upper(info->mac_str);
	return 1;
}
