/*
 * DES (FIPS 46-3) and Triple-DES in EDE form (SP 800-67), from the
 * standard's permutation and S-box tables bit by bit. Blocks and keys are
 * byte strings in the standard's order; parity bits are ignored.
 */
#include <qarno/crypto.h>
#include <qarno/crypto_des.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/string.h>

namespace {

constexpr u8 IP[64] = { 58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22,
			14, 6, 64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35,
			27, 19, 11, 3, 61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7 };
constexpr u8 FP[64] = { 40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22,
			62, 30, 37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11,
			51, 19, 59, 27, 34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9, 49, 17, 57, 25 };
constexpr u8 E[48] = { 32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
		       12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
		       22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1 };
constexpr u8 P[32] = { 16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
		       2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25 };
constexpr u8 PC1[56] = { 57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
			 35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
			 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4 };
constexpr u8 PC2[48] = { 14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
			 26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
			 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32 };
constexpr u8 SHIFTS[16] = { 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1 };
constexpr u8 S[8][64] = {
	{ 14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11,
	  9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7,
	  5, 11, 3, 14, 10, 0, 6, 13 },
	{ 15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10,
	  6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2,
	  11, 6, 7, 12, 0, 5, 14, 9 },
	{ 10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14,
	  12, 11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7,
	  4, 15, 14, 3, 11, 5, 2, 12 },
	{ 7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12,
	  1, 10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8,
	  9, 4, 5, 11, 12, 7, 2, 14 },
	{ 2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
	  3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13,
	  6, 15, 0, 9, 10, 4, 5, 3 },
	{ 12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
	  0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10,
	  11, 14, 1, 7, 6, 0, 8, 13 },
	{ 4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12,
	  2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7,
	  9, 5, 0, 15, 14, 2, 3, 12 },
	{ 13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11,
	  0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13,
	  15, 12, 9, 0, 3, 5, 6, 11 },
};


/* Bit n of the table counts from the most significant of width bits, from 1. */
u64 permute(u64 in, const u8 *table, unsigned n, unsigned width)
{
	u64 out = 0;
	for (unsigned i = 0; i < n; i++)
		out = (out << 1) | ((in >> (width - table[i])) & 1);
	return out;
}

u64 load_be64(const u8 *p)
{
	u64 v = 0;
	for (unsigned i = 0; i < 8; i++)
		v = (v << 8) | p[i];
	return v;
}

void store_be64(u8 *p, u64 v)
{
	for (unsigned i = 0; i < 8; i++)
		p[i] = u8(v >> (56 - 8 * i));
}

u32 rol28(u32 x, unsigned n) { return ((x << n) | (x >> (28 - n))) & 0xfffffff; }
bool weak_half(u32 h) { return h == 0 || h == 0xfffffff || h == 0xaaaaaaa || h == 0x5555555; }

/* The sixteen 48-bit round keys, each as two words of 24 bits, in encryption order; 0 if the key is weak. */
unsigned long des_schedule(u32 *pe, const u8 *key)
{
	u64 k = permute(load_be64(key), PC1, 56, 64);
	u32 c = u32(k >> 28), d = u32(k & 0xfffffff);
	bool weak = weak_half(c) && weak_half(d);
	for (unsigned r = 0; r < 16; r++) {
		c = rol28(c, SHIFTS[r]);
		d = rol28(d, SHIFTS[r]);
		u64 sub = permute(u64(c) << 28 | d, PC2, 48, 56);
		pe[2 * r] = u32(sub >> 24);
		pe[2 * r + 1] = u32(sub & 0xffffff);
	}
	return !weak;
}

u32 feistel(u32 r, const u32 *k)
{
	u64 x = permute(r, E, 48, 32) ^ (u64(k[0]) << 24 | k[1]);
	u32 out = 0;
	for (unsigned i = 0; i < 8; i++) {
		unsigned six = unsigned(x >> (42 - 6 * i)) & 0x3f;
		out = (out << 4) | S[i][(six & 0x20) | ((six & 1) << 4) | ((six >> 1) & 0xf)];
	}
	return u32(permute(out, P, 32, 32));
}

/* step is 2 to run the round keys forwards, -2 backwards. */
void des_block(const u32 *pe, int step, u8 *dst, const u8 *src)
{
	u64 b = permute(load_be64(src), IP, 64, 64);
	u32 l = u32(b >> 32), r = u32(b);
	const u32 *k = step > 0 ? pe : pe + 30;
	for (unsigned i = 0; i < 16; i++, k += step) {
		u32 t = r;
		r = l ^ feistel(r, k);
		l = t;
	}
	store_be64(dst, permute(u64(r) << 32 | l, FP, 64, 64));
}

u32 *expkey(crypto_tfm *tfm) { return static_cast<u32 *>(crypto_tfm_ctx(tfm)); }

int des_setkey(crypto_tfm *tfm, const u8 *key, unsigned)
{
	u32 tmp[DES_EXPKEY_WORDS];
	if (!des_schedule(tmp, key) && (tfm->crt_flags & CRYPTO_TFM_REQ_WEAK_KEY)) {
		tfm->crt_flags |= CRYPTO_TFM_RES_WEAK_KEY;
		return -EINVAL;
	}
	memcpy(expkey(tfm), tmp, sizeof(tmp));
	memset(tmp, 0, sizeof(tmp));
	return 0;
}

void des_encrypt(crypto_tfm *tfm, u8 *dst, const u8 *src) { des_block(expkey(tfm), 2, dst, src); }
void des_decrypt(crypto_tfm *tfm, u8 *dst, const u8 *src) { des_block(expkey(tfm), -2, dst, src); }

/* The three schedules are kept in encryption order; decryption of a stage runs one backwards. */
int des3_ede_setkey(crypto_tfm *tfm, const u8 *key, unsigned)
{
	if ((!memcmp(key, key + 8, 8) || !memcmp(key + 8, key + 16, 8)) &&
	    (tfm->crt_flags & CRYPTO_TFM_REQ_WEAK_KEY)) {
		tfm->crt_flags |= CRYPTO_TFM_RES_WEAK_KEY;
		return -EINVAL;
	}
	u32 *pe = expkey(tfm);
	for (unsigned i = 0; i < 3; i++)
		des_schedule(pe + i * DES_EXPKEY_WORDS, key + 8 * i);
	return 0;
}

void des3_ede_encrypt(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	const u32 *pe = expkey(tfm);
	u8 t[8];
	des_block(pe, 2, t, src);
	des_block(pe + DES_EXPKEY_WORDS, -2, t, t);
	des_block(pe + 2 * DES_EXPKEY_WORDS, 2, dst, t);
}

void des3_ede_decrypt(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	const u32 *pe = expkey(tfm);
	u8 t[8];
	des_block(pe + 2 * DES_EXPKEY_WORDS, -2, t, src);
	des_block(pe + DES_EXPKEY_WORDS, 2, t, t);
	des_block(pe, -2, dst, t);
}

crypto_alg des_algs[2] = {
	{
		.cra_flags = CRYPTO_ALG_TYPE_CIPHER,
		.cra_blocksize = DES_BLOCK_SIZE,
		.cra_ctxsize = DES_EXPKEY_WORDS * 4,
		.cra_alignmask = 3,
		.cra_name = "des",
		.cra_u = { .cipher = { DES_KEY_SIZE, DES_KEY_SIZE, des_setkey, des_encrypt, des_decrypt } },
	},
	{
		.cra_flags = CRYPTO_ALG_TYPE_CIPHER,
		.cra_blocksize = DES_BLOCK_SIZE,
		.cra_ctxsize = DES3_EDE_EXPKEY_WORDS * 4,
		.cra_alignmask = 3,
		.cra_name = "des3_ede",
		.cra_u = { .cipher = { DES3_EDE_KEY_SIZE, DES3_EDE_KEY_SIZE, des3_ede_setkey, des3_ede_encrypt,
				       des3_ede_decrypt } },
	},
};

} // namespace

unsigned long des_ekey(u32 *pe, const u8 *k) { return des_schedule(pe, k); }

static int __init des_generic_mod_init() { return crypto_register_algs(des_algs, 2); }
device_initcall(des_generic_mod_init, 385);
