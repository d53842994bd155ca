#include "lychgate/login/login.h"

#include <arpa/inet.h>

#include <cstring>

#include "lychgate/core/log.h"
#include "lychgate/core/payload.h"
#include "lychgate/core/record_reader.h"
#include "sysutil.h"

namespace {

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

	RecordReader r(string);
	if (!r.read_text(info->type, sizeof(info->type), AUTH_TYPE_CHARS) ||
	    !r.read_text(info->username, sizeof(info->username), AUTH_NAME_CHARS) ||
	    !r.read_text(info->password, sizeof(info->password), AUTH_PASSWORD_CHARS) ||
	    !r.read_text(info->mac_str, sizeof(info->mac_str), AUTH_MAC_CHARS) ||
	    !r.read_text(info->ip_str, sizeof(info->ip_str), AUTH_IP_CHARS) ||
	    !r.read_text(info->extra_info, sizeof(info->extra_info), AUTH_EXTRA_CHARS) || !r.read_id(&info->auth_id)) {
		if (log_unreadable)
			LG_ERROR("sscanf data: %s", masked_auth_record(string).c_str());
		return 0;
	}
	// "~more" is an eighth field, refused, yet the id stays for the result.
	if (!r.at_end())
		return 0;
	if (!is_ipv4(info->ip_str))
		return 0;
	info->ip_bin = static_cast<int>(ntohl(inet_addr(info->ip_str)));
	if (!mac_str_to_bin(info->mac_str, info->mac_bin))
		return 0;
	str_to_upper(info->mac_str);
	return 1;
}
