/*
 * Wraps the station cipher in strings: encrypting rounds the length up to 16-byte blocks, so 17
 * becomes 32 and 16 stays 16, while decrypting returns as many bytes as it got.
 */
#include "ate/station_text.h"

#include "ate/cipher.h"

std::string station_encrypt(const std::string &text)
{
	size_t len = (text.size() + 15) & ~static_cast<size_t>(15);
	std::string plain = text + std::string(len - text.size() + 16, '\0');
	std::string out(len + 16, '\0');
	AesCbcEncrypt128(plain.data(), &out[0], static_cast<int>(len));
	out.resize(len);
	return out;
}

std::string station_decrypt(const std::string &cipher)
{
	std::string plain(cipher.size() + 16, '\0');
	std::string in = cipher + std::string(16, '\0');
	AesCbcDecrypt128(in.data(), &plain[0], static_cast<int>(cipher.size()));
	plain.resize(cipher.size());
	return plain;
}
