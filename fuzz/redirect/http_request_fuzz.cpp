// The server's request parser alone. The first byte picks the port's kind
// (bit 0: TLS) and the size of the pieces the stream arrives in (the rest:
// 0 for all at once); the others are the stream.
#include "fuzz/redirect/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	fuzz::feed_connection(data[0] & 1, data[0] >> 1, data + 1, size - 1, [](const https_req_t &) {});
	return 0;
}
