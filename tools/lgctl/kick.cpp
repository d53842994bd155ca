#include "tools/lgctl/kick.h"


namespace lgctl {

namespace {

/* Character limits of the offline message's fields. */
constexpr size_t kTypeChars = 15, kNameChars = 31, kMacChars = 17, kIpChars = 15;

// A value that is empty, too long or holds the separator becomes "XXX", so the message keeps its
// four fields whatever the session holds.
std::string field(const std::string &v, size_t max_chars)
{
	// Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so "zoë"
	// counts as 3 though it takes 4 bytes.
	size_t chars = 0;
	for (unsigned char c : v)
		chars += (c & 0xc0) != 0x80;
	if (v.empty() || chars > max_chars || v.find('~') != std::string::npos)
		return "XXX";
	return v;
}

} // namespace

std::string offline_payload(const Session &s)
{
	return field(s.type, kTypeChars) + "~" + field(s.username, kNameChars) + "~" + field(s.mac, kMacChars) + "~" +
	       field(s.ip, kIpChars);
}

} // namespace lgctl
