#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ate/cipher.h"

namespace {

std::vector<uint8_t> hex(const std::string &h)
{
	std::vector<uint8_t> out;
	for (size_t i = 0; i + 1 < h.size(); i += 2)
		out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
	return out;
}

struct VectorCase {
	const char *name;
	const char *key;
	const char *iv;
	const char *plain;
	const char *cipher;
};

const char sp800_plain[] = "6bc1bee22e409f96e93d7e117393172a"
			   "ae2d8a571e03ac9c9eb76fac45af8e51"
			   "30c81c46a35ce411e5fbc1191a0a52ef"
			   "f69f2445df4f9b17ad2b417be66c3710";
const char zero_iv[] = "00000000000000000000000000000000";

/*
 * AES-128 vectors: FIPS-197 Appendix B and C.1 (one block; from a zero
 * vector CBC is the bare block cipher) and SP 800-38A F.2.1/F.2.2.
 */
const VectorCase vector_cases[] = {
	{"fips197_b", "2b7e151628aed2a6abf7158809cf4f3c", zero_iv, "3243f6a8885a308d313198a2e0370734",
	 "3925841d02dc09fbdc118597196a0b32"},
	{"fips197_c1", "000102030405060708090a0b0c0d0e0f", zero_iv, "00112233445566778899aabbccddeeff",
	 "69c4e0d86a7b0430d8cdb78070b4c55a"},
	{"sp800_38a_cbc_aes128", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
	 sp800_plain,
	 "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
	 "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
};

class AesCbc : public ::testing::TestWithParam<VectorCase> {};

TEST_P(AesCbc, EncryptsAndDecryptsTheVector)
{
	const VectorCase &c = GetParam();
	auto key = hex(c.key), iv = hex(c.iv), plain = hex(c.plain), cipher = hex(c.cipher);
	std::vector<uint8_t> out(plain.size());
	aes_cbc_encrypt(key.data(), iv.data(), plain.data(), out.data(), static_cast<int>(plain.size()));
	EXPECT_EQ(out, cipher);
	aes_cbc_decrypt(key.data(), iv.data(), cipher.data(), out.data(), static_cast<int>(cipher.size()));
	EXPECT_EQ(out, plain);
}

INSTANTIATE_TEST_SUITE_P(Vectors, AesCbc, ::testing::ValuesIn(vector_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(AesCbcLength, NoBlockIsWrittenPastTheRoundedLength)
{
	const VectorCase &c = vector_cases[2];
	auto key = hex(c.key), iv = hex(c.iv), plain = hex(c.plain), cipher = hex(c.cipher);
	std::vector<uint8_t> out(64, 0xa5);
	/* 17 bytes are two blocks: the third and fourth stay as they were */
	aes_cbc_encrypt(key.data(), iv.data(), plain.data(), out.data(), 17);
	EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 32),
		  std::vector<uint8_t>(cipher.begin(), cipher.begin() + 32));
	EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.end()), std::vector<uint8_t>(32, 0xa5));
	/* nothing at all for a length of 0 */
	std::vector<uint8_t> none(16, 0xa5);
	aes_cbc_decrypt(key.data(), iv.data(), plain.data(), none.data(), 0);
	EXPECT_EQ(none, std::vector<uint8_t>(16, 0xa5));
}

/* The station cipher of the build: every datagram from the same vector. */
TEST(StationCipher, EqualTextsGiveEqualCiphertextsAndDecryptBack)
{
	uint8_t text[32] = "success:12345678";
	uint8_t a[32], b[32], back[32];
	AesCbcEncrypt128(text, a, 16);
	AesCbcEncrypt128(text, b, 16);
	EXPECT_EQ(memcmp(a, b, 16), 0);
	AesCbcDecrypt128(a, back, 16);
	EXPECT_EQ(memcmp(back, text, 16), 0);
}

TEST(StationCipher, ShortLengthIsProcessedAsWholeBlocks)
{
	/* 20 bytes of a zeroed buffer decrypt as two blocks, the second completed with zeros */
	uint8_t data[32] = {0};
	for (int i = 0; i < 20; i++)
		data[i] = static_cast<uint8_t>(i * 7 + 1);
	uint8_t out20[32] = {0}, out32[32] = {0};
	AesCbcDecrypt128(data, out20, 20);
	AesCbcDecrypt128(data, out32, 32);
	EXPECT_EQ(memcmp(out20, out32, 32), 0);
}

} // namespace
