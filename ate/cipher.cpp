#include "ate/cipher.h"

#include <cstdint>
#include <cstring>

#include "ate/aes.h"

#if !defined(ATE_AES_KEY_HEX) || !defined(ATE_AES_IV_HEX)
#error "ATE_AES_KEY_HEX and ATE_AES_IV_HEX come from the build (CMake cache ATE_AES_KEY, ATE_AES_IV)"
#endif

namespace {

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

void setup(aes_context *ctx, uint8_t iv[16])
{
	uint8_t key[16];
	from_hex(ATE_AES_KEY_HEX, key);
	aes_set_key(ctx, key, 128);
	from_hex(ATE_AES_IV_HEX, iv);
}

} // namespace

void AesCbcEncrypt128(const void *in, void *out, int len)
{
	aes_context ctx;
	uint8_t iv[16];
	setup(&ctx, iv);
	aes_cbc_encrypt(&ctx, iv, static_cast<const uint8_t *>(in), static_cast<uint8_t *>(out), len);
}

void AesCbcDecrypt128(const void *in, void *out, int len)
{
	aes_context ctx;
	uint8_t iv[16];
	setup(&ctx, iv);
	aes_cbc_decrypt(&ctx, iv, static_cast<const uint8_t *>(in), static_cast<uint8_t *>(out), len);
}
