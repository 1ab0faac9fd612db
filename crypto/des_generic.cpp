/*
 * DES (FIPS 46-3) and Triple-DES in EDE form (SP 800-67) on 32-bit words.
 * Blocks and keys are byte strings in the standard's order (big-endian
 * words); parity bits are ignored. The compiler derives the round tables
 * from the standard's S-boxes and permutations.
 *
 * A round key is two words, each four 6-bit groups in the top bits of its
 * bytes: the first word feeds S8, S6, S4, S2 (bytes 0 to 3) and is xored
 * into R rotated left by 3, the second feeds S7, S5, S3, S1 and is xored
 * into R rotated right by 1; the rotations line up E's groups with the
 * bytes, so E costs nothing.
 */
#include <qarno/crypto.h>
#include <qarno/crypto_des.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/string.h>

namespace {

constexpr u8 P[32] = { 16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
		       2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25 };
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

struct des_tables {
	/* sp[b][x]: S-box b + 1 of the 6-bit group x (its first bit highest), through P */
	u32 sp[8][64];
	/* pc1[h][v]: the bits of key byte v, first highest, one to a byte: bit 4 h + n as bit 0 of byte n */
	u32 pc1[2][256];
	/*
	 * pc2[n][v]: where the 7 bits v of C (n < 4) or D (n >= 4), taken from
	 * the top, land in a round key: the halves of the first word in the
	 * high half, of the second in the low half (C reaches S1 to S4 alone).
	 */
	u32 pc2[8][128];
};

/* Where S-box b's (from 0) group sits in its round-key word, two bits below its place (see the top). */
constexpr unsigned group_shift(unsigned b) { return b & 1 ? 28 - 4 * b : 24 - 4 * b; }

constexpr des_tables gen_tables()
{
	des_tables t{};
	for (unsigned b = 0; b < 8; b++)
		for (unsigned x = 0; x < 64; x++) {
			u32 s = u32(S[b][(x & 0x20) | ((x & 1) << 4) | ((x >> 1) & 0xf)]) << (28 - 4 * b), out = 0;
			for (unsigned i = 0; i < 32; i++)
				out |= ((s >> (32 - P[i])) & 1) << (31 - i);
			t.sp[b][x] = out;
		}
	for (unsigned v = 0; v < 256; v++)
		for (unsigned c = 0; c < 8; c++)
			t.pc1[c / 4][v] |= u32((v >> (7 - c)) & 1) << (8 * (c % 4));
	for (unsigned k = 0; k < 48; k++) {
		unsigned from = PC2[k] - 1, b = k / 6, pos = group_shift(b) + 5 - k % 6;
		u32 bit = 1u << ((b & 1 ? 16 : 0) + pos % 16);
		for (unsigned v = 0; v < 128; v++)
			if ((v >> (6 - from % 7)) & 1)
				t.pc2[from / 7][v] |= bit;
	}
	return t;
}

constexpr des_tables tabs = gen_tables();

/* Exchanges the bits of a >> n under mask m with those of b under m. */
void swap_move(u32 &a, u32 &b, unsigned n, u32 m)
{
	u32 t = ((a >> n) ^ b) & m;
	b ^= t;
	a ^= t << n;
}

struct una_u32 {
	u32 x;
} __packed;
u32 load_be32(const u8 *p) { return __builtin_bswap32(reinterpret_cast<const una_u32 *>(p)->x); }
void store_be32(u8 *p, u32 v) { reinterpret_cast<una_u32 *>(p)->x = __builtin_bswap32(v); }

u32 rol28(u32 x, unsigned n) { return ((x << n) | (x >> (28 - n))) & 0xfffffff; }
bool weak_half(u32 h) { return h == 0 || h == 0xfffffff || h == 0xaaaaaaa || h == 0x5555555; }

/* The sixteen round keys in encryption order; 0 if the key is weak. */
unsigned long des_schedule(u32 *pe, const u8 *key)
{
	u32 lo = 0, hi = 0;
	for (unsigned j = 0; j < 8; j++) {
		lo |= tabs.pc1[0][key[j]] << j;
		hi |= tabs.pc1[1][key[j]] << j;
	}
	/* byte n of lo (n - 4 of hi): bit n, from the top, of every key byte, the last byte's highest; bit 7 is parity */
	u32 c = (lo & 0xff) << 20 | ((lo >> 8) & 0xff) << 12 | ((lo >> 16) & 0xff) << 4 | lo >> 28;
	u32 d = ((hi >> 16) & 0xff) << 20 | ((hi >> 8) & 0xff) << 12 | (hi & 0xff) << 4 | ((lo >> 24) & 0xf);
	bool weak = weak_half(c) && weak_half(d);
	for (unsigned r = 0; r < 16; r++) {
		c = rol28(c, SHIFTS[r]);
		d = rol28(d, SHIFTS[r]);
		u32 wc = tabs.pc2[0][c >> 21] | tabs.pc2[1][(c >> 14) & 0x7f] | tabs.pc2[2][(c >> 7) & 0x7f] |
			 tabs.pc2[3][c & 0x7f];
		u32 wd = tabs.pc2[4][d >> 21] | tabs.pc2[5][(d >> 14) & 0x7f] | tabs.pc2[6][(d >> 7) & 0x7f] |
			 tabs.pc2[7][d & 0x7f];
		pe[2 * r] = ((wc & 0xffff0000) | wd >> 16) << 2;
		pe[2 * r + 1] = (wc << 16 | (wd & 0xffff)) << 2;
	}
	return !weak;
}

u32 rol(u32 x, unsigned n) { return (x << n) | (x >> (32 - n)); }

/* The groups sit two bits up in their bytes, so a masked byte is already a word offset into its table. */
__always_inline u32 sp(unsigned b, u32 offset)
{
	return *reinterpret_cast<const u32 *>(reinterpret_cast<const u8 *>(tabs.sp[b]) + offset);
}

__always_inline u32 feistel(u32 r, const u32 *k)
{
	u32 x = rol(r, 3) ^ k[0], y = rol(r, 31) ^ k[1];
	return sp(7, x & 0xfc) | sp(5, (x >> 8) & 0xfc) | sp(3, (x >> 16) & 0xfc) | sp(1, x >> 24 & 0xfc) |
	       sp(6, y & 0xfc) | sp(4, (y >> 8) & 0xfc) | sp(2, (y >> 16) & 0xfc) | sp(0, y >> 24 & 0xfc);
}

/* The initial permutation as five exchanges of bit groups between the halves; fp undoes them backwards. */
__always_inline void ip(u32 &l, u32 &r)
{
	swap_move(l, r, 4, 0x0f0f0f0f);
	swap_move(l, r, 16, 0x0000ffff);
	swap_move(r, l, 2, 0x33333333);
	swap_move(r, l, 8, 0x00ff00ff);
	swap_move(l, r, 1, 0x55555555);
}

__always_inline void fp(u32 &l, u32 &r)
{
	swap_move(l, r, 1, 0x55555555);
	swap_move(r, l, 8, 0x00ff00ff);
	swap_move(r, l, 2, 0x33333333);
	swap_move(l, r, 16, 0x0000ffff);
	swap_move(l, r, 4, 0x0f0f0f0f);
}

/* Sixteen rounds on permuted halves, left in the order fp or the next stage's rounds take them. */
template <int STEP> __always_inline void des_rounds(const u32 *k, u32 &left, u32 &right)
{
	u32 l = left, r = right;
	for (unsigned i = 0; i < 8; i++, k += 2 * STEP) {
		l ^= feistel(r, k);
		r ^= feistel(l, k + STEP);
	}
	left = r;
	right = l;
}

/*
 * One schedule, or the three of 3DES back to back (fp then ip between the
 * stages would cancel); STEP -2 runs them from their last round key back.
 */
template <int STEP, unsigned STAGES> void des_crypt(const u32 *k, u8 *dst, const u8 *src)
{
	u32 l = load_be32(src), r = load_be32(src + 4);
	ip(l, r);
	for (unsigned s = 0; s < STAGES; s++, k += STEP * int(DES_EXPKEY_WORDS / 2))
		des_rounds<STEP>(k, l, r);
	fp(l, r);
	store_be32(dst, l);
	store_be32(dst + 4, r);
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

void des_encrypt(crypto_tfm *tfm, u8 *dst, const u8 *src) { des_crypt<2, 1>(expkey(tfm), dst, src); }
void des_decrypt(crypto_tfm *tfm, u8 *dst, const u8 *src) { des_crypt<-2, 1>(expkey(tfm) + 30, dst, src); }

/* K1 and K3 are kept for encryption, K2 for decryption (its round keys reversed). */
int des3_ede_setkey(crypto_tfm *tfm, const u8 *key, unsigned)
{
	if ((!memcmp(key, key + 8, 8) || !memcmp(key + 8, key + 16, 8)) &&
	    (tfm->crt_flags & CRYPTO_TFM_REQ_WEAK_KEY)) {
		tfm->crt_flags |= CRYPTO_TFM_RES_WEAK_KEY;
		return -EINVAL;
	}
	u32 *pe = expkey(tfm), tmp[DES_EXPKEY_WORDS];
	des_schedule(pe, key);
	des_schedule(tmp, key + 8);
	for (unsigned r = 0; r < 16; r++) {
		pe[DES_EXPKEY_WORDS + 2 * r] = tmp[30 - 2 * r];
		pe[DES_EXPKEY_WORDS + 2 * r + 1] = tmp[31 - 2 * r];
	}
	des_schedule(pe + 2 * DES_EXPKEY_WORDS, key + 16);
	memset(tmp, 0, sizeof(tmp));
	return 0;
}

void des3_ede_encrypt(crypto_tfm *tfm, u8 *dst, const u8 *src) { des_crypt<2, 3>(expkey(tfm), dst, src); }

void des3_ede_decrypt(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	des_crypt<-2, 3>(expkey(tfm) + DES3_EDE_EXPKEY_WORDS - 2, dst, src);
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
