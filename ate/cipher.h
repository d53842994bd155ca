/*
 * The station cipher: AES-128-CBC over whole 16-byte blocks from the fixed
 * initialisation vector, with the key and vector of the build (ATE_AES_KEY,
 * ATE_AES_IV). Every datagram starts again from the vector, so equal texts
 * give equal ciphertexts. `len` is rounded up to whole blocks: both buffers
 * must hold that many bytes.
 */
#ifndef ATE_CIPHER_H
#define ATE_CIPHER_H

void AesCbcEncrypt128(const void *in, void *out, int len);
void AesCbcDecrypt128(const void *in, void *out, int len);

#endif
