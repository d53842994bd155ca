/* AES (FIPS-197) block cipher and CBC chaining (NIST SP 800-38A). */
#ifndef ATE_AES_H
#define ATE_AES_H

#include <stdint.h>

typedef struct {
	uint8_t erk[240];	/* encryption round keys */
	uint8_t drk[240];	/* decryption round keys, equivalent inverse cipher */
	int nr;			/* rounds: 10, 12 or 14 */
} aes_context;

/* keysize in bits: 128, 192 or 256; any other size leaves ctx untouched. */
void aes_set_key(aes_context *ctx, const uint8_t *key, int keysize);
void aes_encrypt(const aes_context *ctx, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt(const aes_context *ctx, const uint8_t in[16], uint8_t out[16]);
/* len is processed as whole 16-byte blocks (rounded up); iv is updated. */
void aes_cbc_encrypt(const aes_context *ctx, uint8_t iv[16], const uint8_t *in, uint8_t *out, int len);
void aes_cbc_decrypt(const aes_context *ctx, uint8_t iv[16], const uint8_t *in, uint8_t *out, int len);

#endif
