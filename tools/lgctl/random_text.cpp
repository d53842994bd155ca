#include "tools/lgctl/random_text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace lgctl {

namespace {

const char kAlphabet[] = "23456789abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr unsigned kSize = sizeof(kAlphabet) - 1;
/* bytes at or above this would favour the first letters */
constexpr unsigned kLimit = 256 - 256 % kSize;

bool fill(unsigned char *buf, size_t n)
{
	while (n) {
		ssize_t got = getrandom(buf, n, 0);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return false;
		buf += got;
		n -= static_cast<size_t>(got);
	}
	return true;
}

} // namespace

std::string random_text(size_t length)
{
	std::string out;
	unsigned char buf[64];
	while (out.size() < length) {
		if (!fill(buf, sizeof(buf)))
			return "";
		for (unsigned char b : buf)
			if (b < kLimit && out.size() < length)
				out += kAlphabet[b % kSize];
	}
	return out;
}

} // namespace lgctl
