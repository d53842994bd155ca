#include "ate/aes.h"

#include <cstring>

namespace {

uint8_t sbox[256], inv_sbox[256];
/* products in GF(2^8) by the MixColumns and InvMixColumns coefficients */
uint8_t mul2[256], mul3[256], mul9[256], mul11[256], mul13[256], mul14[256];
bool tables_ready;

uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

uint8_t gmul(uint8_t a, uint8_t b)
{
	uint8_t p = 0;
	while (b) {
		if (b & 1)
			p ^= a;
		a = xtime(a);
		b >>= 1;
	}
	return p;
}

uint8_t rotl8(uint8_t x, int s) { return static_cast<uint8_t>((x << s) | (x >> (8 - s))); }

/* S-box from the multiplicative inverse and the affine map, once per process. */
void make_tables()
{
	uint8_t p = 1, q = 1;
	do {
		p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1b : 0));
		q ^= static_cast<uint8_t>(q << 1);
		q ^= static_cast<uint8_t>(q << 2);
		q ^= static_cast<uint8_t>(q << 4);
		if (q & 0x80)
			q ^= 0x09;
		uint8_t s = static_cast<uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^ 0x63);
		sbox[p] = s;
	} while (p != 1);
	sbox[0] = 0x63;
	for (int i = 0; i < 256; i++) {
		uint8_t b = static_cast<uint8_t>(i);
		inv_sbox[sbox[i]] = b;
		mul2[i] = gmul(b, 2);
		mul3[i] = gmul(b, 3);
		mul9[i] = gmul(b, 9);
		mul11[i] = gmul(b, 11);
		mul13[i] = gmul(b, 13);
		mul14[i] = gmul(b, 14);
	}
	tables_ready = true;
}

void mix_column(uint8_t *c)
{
	uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
	c[0] = static_cast<uint8_t>(mul2[a0] ^ mul3[a1] ^ a2 ^ a3);
	c[1] = static_cast<uint8_t>(a0 ^ mul2[a1] ^ mul3[a2] ^ a3);
	c[2] = static_cast<uint8_t>(a0 ^ a1 ^ mul2[a2] ^ mul3[a3]);
	c[3] = static_cast<uint8_t>(mul3[a0] ^ a1 ^ a2 ^ mul2[a3]);
}

void inv_mix_column(uint8_t *c)
{
	uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
	c[0] = static_cast<uint8_t>(mul14[a0] ^ mul11[a1] ^ mul13[a2] ^ mul9[a3]);
	c[1] = static_cast<uint8_t>(mul9[a0] ^ mul14[a1] ^ mul11[a2] ^ mul13[a3]);
	c[2] = static_cast<uint8_t>(mul13[a0] ^ mul9[a1] ^ mul14[a2] ^ mul11[a3]);
	c[3] = static_cast<uint8_t>(mul11[a0] ^ mul13[a1] ^ mul9[a2] ^ mul14[a3]);
}

void add_round_key(uint8_t *s, const uint8_t *rk)
{
	for (int i = 0; i < 16; i++)
		s[i] ^= rk[i];
}

/* State bytes are column-major: s[4 * column + row]. */
void shift_rows(uint8_t *s)
{
	uint8_t t[16];
	for (int c = 0; c < 4; c++)
		for (int r = 0; r < 4; r++)
			t[4 * c + r] = s[4 * ((c + r) % 4) + r];
	memcpy(s, t, 16);
}

void inv_shift_rows(uint8_t *s)
{
	uint8_t t[16];
	for (int c = 0; c < 4; c++)
		for (int r = 0; r < 4; r++)
			t[4 * ((c + r) % 4) + r] = s[4 * c + r];
	memcpy(s, t, 16);
}

} // namespace

void aes_set_key(aes_context *ctx, const uint8_t *key, int keysize)
{
	int nk;
	switch (keysize) {
	case 128: nk = 4; break;
	case 192: nk = 6; break;
	case 256: nk = 8; break;
	default: return;
	}
	if (!tables_ready)
		make_tables();
	int nr = nk + 6;
	int words = 4 * (nr + 1);
	uint8_t *w = ctx->erk;
	memcpy(w, key, 4 * nk);
	uint8_t rcon = 1;
	for (int i = nk; i < words; i++) {
		uint8_t t[4];
		memcpy(t, w + 4 * (i - 1), 4);
		if (i % nk == 0) {
			uint8_t first = t[0];
			t[0] = static_cast<uint8_t>(sbox[t[1]] ^ rcon);
			t[1] = sbox[t[2]];
			t[2] = sbox[t[3]];
			t[3] = sbox[first];
			rcon = xtime(rcon);
		} else if (nk > 6 && i % nk == 4) {
			for (auto &b : t)
				b = sbox[b];
		}
		for (int k = 0; k < 4; k++)
			w[4 * i + k] = static_cast<uint8_t>(w[4 * (i - nk) + k] ^ t[k]);
	}
	/* equivalent inverse cipher: round keys reversed, inner ones through InvMixColumns */
	for (int r = 0; r <= nr; r++) {
		uint8_t *d = ctx->drk + 16 * r;
		memcpy(d, ctx->erk + 16 * (nr - r), 16);
		if (r > 0 && r < nr)
			for (int c = 0; c < 4; c++)
				inv_mix_column(d + 4 * c);
	}
	ctx->nr = nr;
}

void aes_encrypt(const aes_context *ctx, const uint8_t in[16], uint8_t out[16])
{
	uint8_t s[16];
	memcpy(s, in, 16);
	add_round_key(s, ctx->erk);
	for (int r = 1; r <= ctx->nr; r++) {
		for (auto &b : s)
			b = sbox[b];
		shift_rows(s);
		if (r < ctx->nr)
			for (int c = 0; c < 4; c++)
				mix_column(s + 4 * c);
		add_round_key(s, ctx->erk + 16 * r);
	}
	memcpy(out, s, 16);
}

void aes_decrypt(const aes_context *ctx, const uint8_t in[16], uint8_t out[16])
{
	uint8_t s[16];
	memcpy(s, in, 16);
	add_round_key(s, ctx->drk);
	for (int r = 1; r <= ctx->nr; r++) {
		for (auto &b : s)
			b = inv_sbox[b];
		inv_shift_rows(s);
		if (r < ctx->nr)
			for (int c = 0; c < 4; c++)
				inv_mix_column(s + 4 * c);
		add_round_key(s, ctx->drk + 16 * r);
	}
	memcpy(out, s, 16);
}

void aes_cbc_encrypt(const aes_context *ctx, uint8_t iv[16], const uint8_t *in, uint8_t *out, int len)
{
	while (len > 0) {
		for (int i = 0; i < 16; i++)
			out[i] = static_cast<uint8_t>(in[i] ^ iv[i]);
		aes_encrypt(ctx, out, out);
		memcpy(iv, out, 16);
		in += 16;
		out += 16;
		len -= 16;
	}
}

void aes_cbc_decrypt(const aes_context *ctx, uint8_t iv[16], const uint8_t *in, uint8_t *out, int len)
{
	while (len > 0) {
		uint8_t kept[16];
		memcpy(kept, in, 16);
		aes_decrypt(ctx, in, out);
		for (int i = 0; i < 16; i++)
			out[i] ^= iv[i];
		memcpy(iv, kept, 16);
		in += 16;
		out += 16;
		len -= 16;
	}
}
