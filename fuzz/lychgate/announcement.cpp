// The session announcements of "auth.user.online" and "auth.user.offline".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/scratch_root.h"
#include "lychgate/sessions/announcement.h"

namespace {

// Every field terminated within its buffer, whatever was read.
void check_terminated(const announcement_t &a)
{
	if (!memchr(a.type, 0, sizeof(a.type)) || !memchr(a.username, 0, sizeof(a.username)) ||
	    !memchr(a.ip, 0, sizeof(a.ip)) || !memchr(a.mac, 0, sizeof(a.mac)))
		abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::scratch_root();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The copy adds the terminating NUL that the raw input lacks.
	std::string text(reinterpret_cast<const char *>(data), size);
	// Left uninitialised, so a field the reader skips on a short text shows up as unterminated
	// below.
	announcement_t a;
	int good = read_online_announcement(text.c_str(), &a);
	if (good < 0 || good > 4)
		abort();
	check_terminated(a);
	// A count below 4 promises nothing about the address; with 4 it must pass is_ipv4().
	if (good == 4 && !is_ipv4(a.ip))
		abort();
	// The struct still holds the online result, so this reader starts from terminated fields.
	read_offline_announcement(text.c_str(), &a);
	check_terminated(a);
	return 0;
}
