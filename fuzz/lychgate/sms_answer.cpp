// The SMS gateway's answer (status line, head and body, as the HTTPS client
// returns it) checked against each provider's failure marker.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/scratch_root.h"
#include "lychgate/codes/sms/sms.h"
#include "tables/portal_auth.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::scratch_root();
	return 0;
}

// Input: one byte of provider, a custom failure marker up to the first NUL,
// then the answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	static const int providers[] = {SMS_PROVIDER_JXT, SMS_PROVIDER_NEXMO, SMS_PROVIDER_CUSTOM};
	sms_t sms;
	memset(&sms, 0, sizeof(sms));
	sms.provider = providers[data[0] % 3];
	std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
	size_t nul = rest.find('\0');
	std::string answer = rest;
	if (nul != std::string::npos) {
		snprintf(sms.fail_feature, sizeof(sms.fail_feature), "%s", rest.substr(0, nul).c_str());
		answer = rest.substr(nul + 1);
	}
	int result = check_sms_rsp(answer.c_str(), &sms);
	if (result != SMS_SUCCESS && result != SMS_TIMEOUT && result != SMS_FAILED)
		abort();
	return 0;
}
