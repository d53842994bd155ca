/*
 * Converts UTF-8 text to another charset through iconv, and bytes to base64 through OpenSSL. The
 * first returns a malloc'ed string that the caller frees, or null on failure; the second fills the
 * caller's buffer and reports the length the whole result needs.
 */
#include "sysutil.h"

#include <iconv.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace sysutil {

struct IconvClose {
	void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

} // namespace sysutil

char *encode_chinese(const char *charset, const char *text)
{
	if (!charset || !text)
		return nullptr;
	iconv_t cd = iconv_open(charset, "UTF-8");
	if (cd == reinterpret_cast<iconv_t>(-1))
		return nullptr;
	sysutil::IconvPtr guard(cd);
	size_t in_left = strlen(text);
	/* GB2312, GBK and GB18030 take at most 4 bytes per character of 1 to 4 UTF-8 bytes */
	size_t size = in_left * 4 + 1;
	char *out = static_cast<char *>(malloc(size));
	if (!out)
		return nullptr;
	char *in = const_cast<char *>(text);
	char *w = out;
	// One byte is held back for the terminator.
	size_t out_left = size - 1;
	/* the second call ends a stateful encoding's shift sequence */
	if (iconv(cd, &in, &in_left, &w, &out_left) == static_cast<size_t>(-1) ||
	    iconv(cd, nullptr, nullptr, &w, &out_left) == static_cast<size_t>(-1)) {
		free(out);
		return nullptr;
	}
	*w = '\0';
	return out;
}

// Returns the full encoded length even when out is too small, so a result of out_size or more
// means the text was cut. An out_size of 0 only asks for the length, but out must still not be
// null.
int b64_encode(const void *data, size_t len, char *out, size_t out_size)
{
	if (!data || !out)
		return -1;
	size_t whole = (len + 2) / 3 * 4;
	if (whole > static_cast<size_t>(INT32_MAX))
		return -1;
	if (out_size == 0)
		return static_cast<int>(whole);
	// Only whole groups of 4 characters are written: out_size 10 leaves 9, so 2 groups, which take
	// 6 input bytes.
	size_t fits = (out_size - 1) / 4 * 3;
	size_t n = len < fits ? len : fits;
	EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out), static_cast<const unsigned char *>(data),
			static_cast<int>(n));
	out[(n + 2) / 3 * 4] = '\0';
	return static_cast<int>(whole);
}
