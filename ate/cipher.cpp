#include "ate/cipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#if !defined(ATE_AES_KEY_HEX) || !defined(ATE_AES_IV_HEX)
#error "ATE_AES_KEY_HEX and ATE_AES_IV_HEX come from the build (CMake cache ATE_AES_KEY, ATE_AES_IV)"
#endif

namespace {

struct CipherCtxFree {
	void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return c - 'A' + 10;
}

/* The build checks both values are 32 hexadecimal digits. */
void from_hex(const char *hex, uint8_t out[16])
{
	for (int i = 0; i < 16; i++)
		out[i] = static_cast<uint8_t>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
}

void cbc(int encrypt, const uint8_t key[16], const uint8_t iv[16], const void *in, void *out, int len)
{
	if (len <= 0)
		return;
	int whole = (len + 15) & ~15;
	auto *dst = static_cast<unsigned char *>(out);
	std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
	int written = 0;
	if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt) != 1 ||
	    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
	    EVP_CipherUpdate(ctx.get(), dst, &written, static_cast<const unsigned char *>(in), whole) != 1 ||
	    written != whole)
		memset(dst, 0, whole);
}

void with_build_key(int encrypt, const void *in, void *out, int len)
{
	uint8_t key[16], iv[16];
	from_hex(ATE_AES_KEY_HEX, key);
	from_hex(ATE_AES_IV_HEX, iv);
	cbc(encrypt, key, iv, in, out, len);
}

} // namespace

void aes_cbc_encrypt(const uint8_t key[16], const uint8_t iv[16], const void *in, void *out, int len)
{
	cbc(1, key, iv, in, out, len);
}

void aes_cbc_decrypt(const uint8_t key[16], const uint8_t iv[16], const void *in, void *out, int len)
{
	cbc(0, key, iv, in, out, len);
}

void AesCbcEncrypt128(const void *in, void *out, int len) { with_build_key(1, in, out, len); }

void AesCbcDecrypt128(const void *in, void *out, int len) { with_build_key(0, in, out, len); }
