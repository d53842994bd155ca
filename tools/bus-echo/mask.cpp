#include "tools/bus-echo/mask.h"

#include <cctype>
#include <cstring>

namespace {

const char kMask[] = "***";

// Login records and the "~" field that holds the password, or the code of
// an SMS or e-mail login.
const struct {
	const char *topic;
	size_t field;
} kRecords[] = {
	{"auth.request.auth", 2},	// kind~user~password~MAC~IP~extra~portal
	{"portal.request.auth", 1},	// the same without the kind
};

// Parts of setting names whose values are secret: Wi-Fi and mesh keys
// (WPA_PW, wlan0.0_bss_wpapsk_key, VL_MESH_KEY), passwords and API secrets
// (test.email.user_pass, sms-sercet as the portal table spells it).
const char *const kSecretWords[] = {"pw", "pass", "secret", "sercet", "psk", "key"};

// The bus topic of a mesh forward, "mesh/<node>/<topic>"; others unchanged.
std::string bus_topic(const std::string &topic)
{
	if (topic.compare(0, 5, "mesh/") != 0)
		return topic;
	size_t slash = topic.find('/', 5);
	return slash == std::string::npos ? topic : topic.substr(slash + 1);
}

void mask_field(std::string &text, size_t field)
{
	size_t start = 0;
	for (size_t i = 0; i < field; i++) {
		start = text.find('~', start);
		if (start == std::string::npos)
			return;
		start++;
	}
	size_t end = text.find('~', start);
	text.replace(start, (end == std::string::npos ? text.size() : end) - start, kMask);
}

bool name_char(char c)
{
	return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

bool secret_name(std::string name)
{
	for (char &c : name)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	for (const char *word : kSecretWords)
		if (name.find(word) != std::string::npos)
			return true;
	return false;
}

// A key may hold any separator, so all that follows a secret name is hidden.
void mask_secret_setting(std::string &text)
{
	for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
		size_t start = eq;
		while (start > 0 && name_char(text[start - 1]))
			start--;
		if (start < eq && secret_name(text.substr(start, eq - start))) {
			text.replace(eq + 1, std::string::npos, kMask);
			return;
		}
	}
}

} // namespace

std::string mask_payload(const std::string &topic, std::string payload)
{
	std::string bus = bus_topic(topic);
	for (const auto &r : kRecords)
		if (bus == r.topic)
			mask_field(payload, r.field);
	mask_secret_setting(payload);
	return payload;
}
