#include "lychgate/codes/random_code.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace {

bool fill_random(unsigned char *buf, size_t len)
{
	while (len) {
		ssize_t got = getrandom(buf, len, 0);
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		buf += got;
		len -= static_cast<size_t>(got);
	}
	return true;
}

} // namespace

int random_text(char *out, int n, const char *alphabet)
{
	if (!out)
		return 0;
	out[0] = '\0';
	size_t size = alphabet ? strlen(alphabet) : 0;
	if (n < 0 || size == 0 || size > 256)
		return 0;
	// Bytes at or above the last whole multiple of the alphabet's size are
	// drawn again, so no character is likelier than another.
	const unsigned limit = 256 - 256 % size;
	int written = 0;
	while (written < n) {
		unsigned char bytes[32];
		if (!fill_random(bytes, sizeof(bytes))) {
			out[0] = '\0';
			return 0;
		}
		for (size_t i = 0; i < sizeof(bytes) && written < n; i++)
			if (bytes[i] < limit)
				out[written++] = alphabet[bytes[i] % size];
	}
	out[n] = '\0';
	return 1;
}

int random_digits(char *out, int n)
{
	return random_text(out, n, "1234567890");
}
