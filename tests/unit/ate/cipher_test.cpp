#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ate/aes.h"
#include "ate/cipher.h"

namespace {

std::vector<uint8_t> hex(const std::string &h)
{
	std::vector<uint8_t> out;
	for (size_t i = 0; i + 1 < h.size(); i += 2)
		out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
	return out;
}

struct BlockCase {
	const char *name;
	const char *key;
	const char *plain;
	const char *cipher;
};

/* FIPS-197 Appendix C and the SP 800-38A ECB vectors. */
const BlockCase block_cases[] = {
	{"fips197_c1_128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
	 "69c4e0d86a7b0430d8cdb78070b4c55a"},
	{"fips197_c2_192", "000102030405060708090a0b0c0d0e0f1011121314151617",
	 "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
	{"fips197_c3_256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
	 "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
	{"fips197_b_128", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
	 "3925841d02dc09fbdc118597196a0b32"},
};

class AesBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(AesBlock, EncryptsAndDecryptsTheVector)
{
	const BlockCase &c = GetParam();
	auto key = hex(c.key), plain = hex(c.plain), cipher = hex(c.cipher);
	aes_context ctx;
	aes_set_key(&ctx, key.data(), static_cast<int>(key.size() * 8));
	uint8_t out[16];
	aes_encrypt(&ctx, plain.data(), out);
	EXPECT_EQ(std::vector<uint8_t>(out, out + 16), cipher);
	aes_decrypt(&ctx, cipher.data(), out);
	EXPECT_EQ(std::vector<uint8_t>(out, out + 16), plain);
}

INSTANTIATE_TEST_SUITE_P(Vectors, AesBlock, ::testing::ValuesIn(block_cases),
			 [](const auto &info) { return std::string(info.param.name); });

struct CbcCase {
	const char *name;
	const char *key;
	const char *cipher;
};

const char sp800_iv[] = "000102030405060708090a0b0c0d0e0f";
const char sp800_plain[] = "6bc1bee22e409f96e93d7e117393172a"
			   "ae2d8a571e03ac9c9eb76fac45af8e51"
			   "30c81c46a35ce411e5fbc1191a0a52ef"
			   "f69f2445df4f9b17ad2b417be66c3710";

/* SP 800-38A F.2.1, F.2.3, F.2.5 */
const CbcCase cbc_cases[] = {
	{"cbc_aes128", "2b7e151628aed2a6abf7158809cf4f3c",
	 "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
	 "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
	{"cbc_aes192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
	 "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
	 "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
	{"cbc_aes256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
	 "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
	 "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

class AesCbc : public ::testing::TestWithParam<CbcCase> {};

TEST_P(AesCbc, ChainsFromTheVector)
{
	const CbcCase &c = GetParam();
	auto key = hex(c.key), plain = hex(sp800_plain), cipher = hex(c.cipher);
	aes_context ctx;
	aes_set_key(&ctx, key.data(), static_cast<int>(key.size() * 8));
	std::vector<uint8_t> out(64);
	auto iv = hex(sp800_iv);
	aes_cbc_encrypt(&ctx, iv.data(), plain.data(), out.data(), 64);
	EXPECT_EQ(out, cipher);
	EXPECT_EQ(std::vector<uint8_t>(iv.begin(), iv.end()),
		  std::vector<uint8_t>(cipher.end() - 16, cipher.end()))
		<< "the working vector ends as the last ciphertext block";
	iv = hex(sp800_iv);
	aes_cbc_decrypt(&ctx, iv.data(), cipher.data(), out.data(), 64);
	EXPECT_EQ(out, plain);
}

INSTANTIATE_TEST_SUITE_P(Vectors, AesCbc, ::testing::ValuesIn(cbc_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(AesKey, UnsupportedSizeLeavesTheContextUntouched)
{
	aes_context ctx;
	memset(&ctx, 0x5a, sizeof(ctx));
	uint8_t key[32] = {1};
	aes_set_key(&ctx, key, 64);
	aes_context same;
	memset(&same, 0x5a, sizeof(same));
	EXPECT_EQ(memcmp(&ctx, &same, sizeof(ctx)), 0);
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
