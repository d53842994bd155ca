// A station's request text, encrypted with the station key as the station
// does, through the agent's whole datagram path: decrypt, split, dispatch.
#include <cstdint>
#include <cstring>

#include "ate/ate.h"
#include "ate/cipher.h"
#include "ate/datagram.h"
#include "fuzz/ate/agent.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::start_agent();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > ATE_MAX_DATAGRAM)
		return -1;
	/* the station pads its text with zeros to whole blocks */
	static unsigned char text[ATE_RECV_BUF], buf[ATE_RECV_BUF];
	static char out[ATE_TEXT_SIZE];
	memset(text, 0, sizeof(text));
	memset(buf, 0, sizeof(buf));
	memcpy(text, data, size);
	int len = (static_cast<int>(size) + 15) & ~15;
	AesCbcEncrypt128(text, buf, len);
	ate_handle_datagram(buf, len, out);
	/* the reply carries the data as a text: it must end inside its buffer */
	if (memchr(out, '\0', ATE_TEXT_SIZE) == nullptr)
		__builtin_trap();
	return 0;
}
