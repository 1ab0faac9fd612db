/*
 * AES (FIPS 197) with 32-bit round tables. State and round keys are
 * little-endian loads of the bytes, so a table entry's first byte is its
 * lowest. The compiler computes the tables from the field arithmetic.
 */
#include <qarno/crypto_aes.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/string.h>

constinit const u32 rco_tab[10] = { 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36 };

static constexpr u8 xtime(u8 x) { return u8((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

static constexpr u8 gmul(u8 a, u8 b)
{
	u8 r = 0;
	for (; b; b >>= 1, a = xtime(a))
		if (b & 1)
			r ^= a;
	return r;
}

static constexpr u32 rol32(u32 x, unsigned n) { return n ? (x << n) | (x >> (32 - n)) : x; }
static constexpr u32 col(u8 a, u8 b, u8 c, u8 d) { return u32(a) | u32(b) << 8 | u32(c) << 16 | u32(d) << 24; }

struct aes_tables {
	u32 ft[4][256], fl[4][256], it[4][256], il[4][256];
	u8 sbox[256];
};

/* Built by the compiler from the field arithmetic, so start-up has nothing to compute. */
static constexpr aes_tables gen_tabs()
{
	aes_tables t{};
	/* S[x] = affine(x^-1); the inverse by search over the powers of the generator 3. */
	u8 pow[256]{}, log[256]{};
	u8 p = 1;
	for (unsigned i = 0; i < 255; i++) {
		pow[i] = p;
		log[p] = u8(i);
		p ^= xtime(p);
	}
	for (unsigned x = 0; x < 256; x++) {
		u8 inv = x ? pow[(255 - log[x]) % 255] : 0;
		u8 s = inv;
		for (unsigned r = 1; r < 5; r++)
			s ^= u8((inv << r) | (inv >> (8 - r)));
		t.sbox[x] = s ^ 0x63;
	}
	for (unsigned x = 0; x < 256; x++) {
		u8 s = t.sbox[x];
		u32 f = col(xtime(s), s, s, u8(xtime(s) ^ s));
		u32 i = col(gmul(u8(x), 14), gmul(u8(x), 9), gmul(u8(x), 13), gmul(u8(x), 11));
		for (unsigned n = 0; n < 4; n++) {
			t.ft[n][x] = rol32(f, 8 * n);
			t.fl[n][x] = u32(s) << (8 * n);
			t.it[n][s] = rol32(i, 8 * n);
			t.il[n][s] = u32(x) << (8 * n);
		}
	}
	return t;
}

static constexpr aes_tables tabs = gen_tabs();
static_assert(tabs.sbox[0] == 0x63 && tabs.sbox[0x53] == 0xed && tabs.ft[0][0] == 0xa56363c6);

/* An array takes its constant only as a list: the entries of tabs written out. */
#define AES_X4(a, i) a[i], a[i + 1], a[i + 2], a[i + 3]
#define AES_X16(a, i) AES_X4(a, i), AES_X4(a, i + 4), AES_X4(a, i + 8), AES_X4(a, i + 12)
#define AES_X64(a, i) AES_X16(a, i), AES_X16(a, i + 16), AES_X16(a, i + 32), AES_X16(a, i + 48)
#define AES_256(a) { AES_X64(a, 0), AES_X64(a, 64), AES_X64(a, 128), AES_X64(a, 192) }
#define AES_TABLE(a) { AES_256(a[0]), AES_256(a[1]), AES_256(a[2]), AES_256(a[3]) }
constinit const u32 crypto_ft_tab[4][256] = AES_TABLE(tabs.ft);
constinit const u32 crypto_fl_tab[4][256] = AES_TABLE(tabs.fl);
constinit const u32 crypto_it_tab[4][256] = AES_TABLE(tabs.it);
constinit const u32 crypto_il_tab[4][256] = AES_TABLE(tabs.il);
static constexpr u8 sbox[256] = AES_256(tabs.sbox);
#undef AES_TABLE
#undef AES_256
#undef AES_X64
#undef AES_X16
#undef AES_X4

static u32 byte(u32 x, unsigned n) { return (x >> (8 * n)) & 0xff; }
static u32 sub_word(u32 w) { return col(sbox[byte(w, 0)], sbox[byte(w, 1)], sbox[byte(w, 2)], sbox[byte(w, 3)]); }
static u32 inv_mix(u32 w)
{
	return crypto_it_tab[0][sbox[byte(w, 0)]] ^ crypto_it_tab[1][sbox[byte(w, 1)]] ^
	       crypto_it_tab[2][sbox[byte(w, 2)]] ^ crypto_it_tab[3][sbox[byte(w, 3)]];
}
/* Both processors here are little-endian, so a word copy is the little-endian load. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
struct una_u32 {
	u32 x;
} __packed;
static u32 load_le32(const u8 *p) { return reinterpret_cast<const una_u32 *>(p)->x; }
static void store_le32(u8 *p, u32 v) { reinterpret_cast<una_u32 *>(p)->x = v; }

int crypto_aes_expand_key(crypto_aes_ctx *ctx, const u8 *in_key, unsigned key_len)
{
	if (key_len != 16 && key_len != 24 && key_len != 32)
		return -EINVAL;
	unsigned nk = key_len / 4, nr = nk + 6, total = 4 * (nr + 1);
	ctx->key_length = key_len;
	u32 *w = ctx->key_enc;
	for (unsigned i = 0; i < nk; i++)
		w[i] = load_le32(in_key + 4 * i);
	for (unsigned i = nk; i < total; i++) {
		u32 t = w[i - 1];
		if (i % nk == 0)
			t = sub_word(rol32(t, 24)) ^ rco_tab[i / nk - 1];
		else if (nk > 6 && i % nk == 4)
			t = sub_word(t);
		w[i] = w[i - nk] ^ t;
	}
	u32 *d = ctx->key_dec;
	for (unsigned r = 0; r <= nr; r++)
		for (unsigned j = 0; j < 4; j++) {
			u32 k = w[4 * (nr - r) + j];
			d[4 * r + j] = (r == 0 || r == nr) ? k : inv_mix(k);
		}
	return 0;
}

int crypto_aes_set_key(crypto_tfm *tfm, const u8 *in_key, unsigned key_len)
{
	int err = crypto_aes_expand_key(static_cast<crypto_aes_ctx *>(crypto_tfm_ctx(tfm)), in_key, key_len);
	if (err)
		tfm->crt_flags |= CRYPTO_TFM_RES_BAD_KEY_LEN;
	return err;
}

/* One round over the state s with table t; order gives the source column of each byte. */
#define AES_ROUND(t, o, s, k, i)                                                               \
	(t[0][byte(s[(i) & 3], 0)] ^ t[1][byte(s[((i) + o) & 3], 1)] ^                         \
	 t[2][byte(s[((i) + 2) & 3], 2)] ^ t[3][byte(s[((i) + 4 - o) & 3], 3)] ^ (k)[i])

/* o is 1 for encryption (rows shift left) and 3 for decryption; fixed per copy so the indexes fold. */
template <unsigned o>
static void aes_crypt(const u32 *rk, unsigned nr, const u32 (*tab)[256], const u32 (*last)[256], u8 *out, const u8 *in)
{
	u32 s[4], t[4];
	for (unsigned i = 0; i < 4; i++)
		s[i] = load_le32(in + 4 * i) ^ rk[i];
	for (unsigned r = 1; r < nr; r++) {
		rk += 4;
#pragma GCC unroll 4
		for (unsigned i = 0; i < 4; i++)
			t[i] = AES_ROUND(tab, o, s, rk, i);
		s[0] = t[0], s[1] = t[1], s[2] = t[2], s[3] = t[3];
	}
	rk += 4;
	for (unsigned i = 0; i < 4; i++)
		store_le32(out + 4 * i, AES_ROUND(last, o, s, rk, i));
}

static void aes_encrypt(crypto_tfm *tfm, u8 *out, const u8 *in)
{
	const crypto_aes_ctx *ctx = static_cast<crypto_aes_ctx *>(crypto_tfm_ctx(tfm));
	aes_crypt<1>(ctx->key_enc, ctx->key_length / 4 + 6, crypto_ft_tab, crypto_fl_tab, out, in);
}

static void aes_decrypt(crypto_tfm *tfm, u8 *out, const u8 *in)
{
	const crypto_aes_ctx *ctx = static_cast<crypto_aes_ctx *>(crypto_tfm_ctx(tfm));
	aes_crypt<3>(ctx->key_dec, ctx->key_length / 4 + 6, crypto_it_tab, crypto_il_tab, out, in);
}

static crypto_alg aes_alg = {
	.cra_flags = CRYPTO_ALG_TYPE_CIPHER,
	.cra_blocksize = AES_BLOCK_SIZE,
	.cra_ctxsize = sizeof(crypto_aes_ctx),
	.cra_alignmask = 3,
	.cra_priority = 100,
	.cra_name = "aes",
	.cra_driver_name = "aes-generic",
	.cra_u = { .cipher = { .cia_min_keysize = AES_MIN_KEY_SIZE,
			       .cia_max_keysize = AES_MAX_KEY_SIZE,
			       .cia_setkey = crypto_aes_set_key,
			       .cia_encrypt = aes_encrypt,
			       .cia_decrypt = aes_decrypt } },
};

static int __init aes_init()
{
	return crypto_register_alg(&aes_alg);
}
device_initcall(aes_init, 390);
