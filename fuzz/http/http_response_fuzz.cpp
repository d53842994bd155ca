// The client's answer reader alone. The first byte gives the size of the
// pieces the stream arrives in (0: all at once); the others are the stream,
// and the peer closes after it.
#include <cstddef>
#include <cstdint>

#include "platform/http/response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t piece = data[0] ? data[0] : size;
	http::ResponseReader r;
	http::ResponseReader::Status s = http::ResponseReader::need_more;
	for (size_t at = 1; at < size && s == http::ResponseReader::need_more; at += piece) {
		size_t n = size - at < piece ? size - at : piece;
		s = r.feed(reinterpret_cast<const char *>(data) + at, n);
	}
	if (s == http::ResponseReader::need_more)
		s = r.finish();
	if (r.text().size() > http::max_answer || (s == http::ResponseReader::done && !r.started()))
		__builtin_trap();
	return 0;
}
