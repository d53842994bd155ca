/*
 * The station cipher: AES-128-CBC over whole 16-byte blocks from the fixed
 * initialisation vector, with the key and vector of the build (ATE_AES_KEY,
 * ATE_AES_IV). Every datagram starts again from the vector, so equal texts
 * give equal ciphertexts. `len` is rounded up to whole blocks: both buffers
 * must hold that many bytes. There is no padding: the sender pads with zeros.
 * Should the cipher library fail (no memory), the output is all zeros.
 */
#ifndef ATE_CIPHER_H
#define ATE_CIPHER_H

#include <stdint.h>

void AesCbcEncrypt128(const void *in, void *out, int len);
void AesCbcDecrypt128(const void *in, void *out, int len);

/* The same chaining under any 16-byte key and vector, for the published test vectors. */
void aes_cbc_encrypt(const uint8_t key[16], const uint8_t iv[16], const void *in, void *out, int len);
void aes_cbc_decrypt(const uint8_t key[16], const uint8_t iv[16], const void *in, void *out, int len);

#endif
