// Any datagram as the receive loop hands it over: the bytes kept, zeros
// after them, and the datagram's real length, also past what was kept.
#include <cstdint>
#include <cstring>

#include "ate/ate.h"
#include "ate/datagram.h"
#include "fuzz/ate/agent.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::start_agent();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static unsigned char buf[ATE_RECV_BUF];
	static char out[ATE_TEXT_SIZE];
	memset(buf, 0, sizeof(buf));
	memcpy(buf, data, size < ATE_TEXT_SIZE ? size : ATE_TEXT_SIZE);
	ate_handle_datagram(buf, static_cast<long>(size), out);
	return 0;
}
