#include "ate/datagram.h"

#include <cstdio>
#include <cstring>

#include "ate/ate.h"
#include "ate/ate_log.h"
#include "ate/cipher.h"
#include "ate/log_dedup.h"
#include "sysutil.h"

namespace {

LogDedup last_recv;

const char too_long[] = "Exceeded the maximum data length";

} // namespace

int ate_handle_datagram(const unsigned char *buf, long len, char *out)
{
	memset(out, 0, ATE_TEXT_SIZE);
	if (len > ATE_MAX_DATAGRAM) {
		ATE_LOG(ATE_FAIL, "%s", too_long);
		snprintf(out, ATE_TEXT_SIZE, "%s", too_long);
		return 1;
	}
	static char text[ATE_TEXT_SIZE];
	char *argv[ATE_MAX_ARGS];
	memset(text, 0, sizeof(text));
	memset(argv, 0, sizeof(argv));

	/* the receive buffer is cleared, so a short last block is completed with zeros */
	AesCbcDecrypt128(buf, text, static_cast<int>(len));

	long now = get_sys_uptime();
	if (!log_repeats(last_recv, text, now)) {
		ATE_LOG(ATE_INFO, "recv << [%s]", ate_mask_text(text).c_str());
		last_recv.time = now;
		memcpy(last_recv.text, text, sizeof(text));
	}

	int argc;
	if (strncmp(text, "qca", 3) == 0) {
		argv[0] = const_cast<char *>("qca");
		argv[1] = text;
		argc = 2;
	} else {
		argc = getArgv(text, argv);
	}
	return ateProcess(argc, argv, out, ATE_TEXT_SIZE);
}
