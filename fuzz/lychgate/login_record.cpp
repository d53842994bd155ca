// The login request record, as the web server writes it and sends it with
// "auth.request.auth": read, and masked for the log, also as a portal page's request.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/scratch_root.h"
#include "lychgate/login/login.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::scratch_root();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The bus hands a NUL-terminated copy; a NUL inside ends the record early.
	std::string record(reinterpret_cast<const char *>(data), size);
	auth_info_t info;
	if (read_auth_record(record.c_str(), &info)) {
		// What the handler relies on: bounded, terminated fields.
		if (strnlen(info.mac_str, sizeof(info.mac_str)) == sizeof(info.mac_str) ||
		    strnlen(info.ip_str, sizeof(info.ip_str)) == sizeof(info.ip_str) || info.auth_id < 0)
			abort();
	}
	for (const std::string &masked : {masked_auth_record(record.c_str()), masked_login_request(record.c_str())})
		if (masked.size() > record.size() + 3)
			abort();
	return 0;
}
