/* Single-block ciphers and compressors through their transforms, against FIPS 197, RFC 6229 and host zlib. */
#include <qarno/crypto.h>
#include <qarno/crypto_aes.h>
#include <qarno/crypto_des.h>
#include <qarno/ktest.h>
#include <qarno/lzo.h>
#include <qarno/scatterwalk.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/zlib.h>

#include "tests/ktest/exported.h"
#include "vectors.h"

using namespace crypto_test;

namespace {

struct block_case {
	const char *key, *plain, *cipher;
};

/* FIPS 197 appendix C */
const block_case aes_cases[] = {
	{ "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a" },
	{ "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
	  "dda97ca4864cdfe06eaf70a0ec0d7191" },
	{ "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
	  "8ea2b7ca516745bfeafc49904b496089" },
	/* FIPS 197 appendix B */
	{ "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32" },
};

} // namespace

/* Aligned and odd-address keys and blocks give the same bytes both ways. */
KTEST(crypto_cipher, aes_known_answers_at_any_alignment)
{
	crypto_cipher *tfm = crypto_alloc_cipher("aes", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_STREQ(crypto_tfm_alg(tfm)->cra_driver_name, "aes-generic");
	for (const block_case &c : aes_cases) {
		for (unsigned off = 0; off < 2; off++) {
			alignas(8) u8 key[33], pt[17], ct[17], back[17];
			unsigned keylen = unhex(c.key, key + off);
			unhex(c.plain, pt + off);
			KT_ASSERT_EQ(crypto_cipher_setkey(tfm, key + off, keylen), 0);
			crypto_cipher_encrypt_one(tfm, ct + off, pt + off);
			KT_EXPECT_STREQ(tohex(ct + off, 16), c.cipher);
			crypto_cipher_decrypt_one(tfm, back + off, ct + off);
			KT_EXPECT_STREQ(tohex(back + off, 16), c.plain);
		}
	}
	/* key lengths outside 16..32, and 20 inside the range but not an AES size */
	static const u8 key[33] = {};
	static const unsigned bad[] = { 15, 20, 33 };
	for (unsigned len : bad) {
		crypto_tfm_clear_flags(tfm, CRYPTO_TFM_RES_MASK);
		KT_EXPECT_EQ(crypto_cipher_setkey(tfm, key, len), -EINVAL);
		KT_EXPECT_TRUE(crypto_tfm_get_flags(tfm) & CRYPTO_TFM_RES_BAD_KEY_LEN);
	}
	crypto_free_cipher(tfm);
	/* the exported expansion refuses a length it has no schedule for and leaves the context alone */
	static crypto_aes_ctx ctx;
	memset(&ctx, 0x5a, sizeof(ctx));
	KT_EXPECT_EQ(crypto_aes_expand_key(&ctx, key, 17), -EINVAL);
	KT_EXPECT_EQ(ctx.key_length, 0x5a5a5a5au);
	KT_EXPECT_EQ(ctx.key_enc[0], 0x5a5a5a5au);
}

/* RFC 6229: the key stream of 40- and 128-bit keys from offset 0, in one call per byte. */
KTEST(crypto_cipher, arc4_key_streams)
{
	static const block_case cases[] = {
		{ "0102030405", "", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919" },
		{ "0102030405060708090a0b0c0d0e0f10", "", "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c" },
	};
	crypto_cipher *tfm = crypto_alloc_cipher("arc4", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	for (const block_case &c : cases) {
		u8 key[16], out[32], zero = 0;
		KT_ASSERT_EQ(crypto_cipher_setkey(tfm, key, unhex(c.key, key)), 0);
		for (unsigned i = 0; i < 32; i++)
			crypto_cipher_encrypt_one(tfm, out + i, &zero);
		KT_EXPECT_STREQ(tohex(out, 32), c.cipher);
	}
	crypto_free_cipher(tfm);
}

/*
 * ecb(arc4) is a record of its own, found before the template could build
 * one: the key stream runs on over the pieces of a list and across calls.
 */
KTEST(crypto_cipher, ecb_arc4_is_a_record_of_its_own)
{
	crypto_blkcipher *tfm = crypto_alloc_blkcipher("ecb(arc4)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	crypto_alg *alg = tfm->__crt_alg;
	KT_EXPECT_STREQ(alg->cra_driver_name, "ecb(arc4)-generic");
	KT_EXPECT_EQ(alg->cra_priority, 100);
	KT_EXPECT_STREQ(strstr(show(alg), "type"), "type         : blkcipher\n"
						   "blocksize    : 1\n"
						   "min keysize  : 1\n"
						   "max keysize  : 256\n"
						   "ivsize       : 0\n"
						   "geniv        : <default>\n\n");
	u8 key[5];
	KT_ASSERT_EQ(crypto_blkcipher_setkey(tfm, key, unhex("0102030405", key)), 0);
	static u8 data[32];
	memset(data, 0, sizeof(data));
	scatterlist sg[2];
	blkcipher_desc desc = { tfm, nullptr, 0 };
	split_sg(sg, data, 20, 7);
	KT_ASSERT_EQ(crypto_blkcipher_encrypt_iv(&desc, sg, sg, 20), 0);
	split_sg(sg, data + 20, 12, 0);
	KT_ASSERT_EQ(crypto_blkcipher_encrypt_iv(&desc, sg, sg, 12), 0);
	KT_EXPECT_STREQ(tohex(data, 32), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
	crypto_free_blkcipher(tfm);
}

/* The records as registered: what lookups rank by and what transforms are sized and aligned by. */
KTEST(crypto_cipher, generic_cipher_records)
{
	static const struct {
		const char *name, *driver;
		int priority;
		u32 type, blocksize, min_key, max_key, ctxsize, alignmask;
	} records[] = {
		{ "des", "des-generic", 0, CRYPTO_ALG_TYPE_CIPHER, 8, 8, 8, 128, 3 },
		{ "des3_ede", "des3_ede-generic", 0, CRYPTO_ALG_TYPE_CIPHER, 8, 24, 24, 384, 3 },
		{ "aes", "aes-generic", 100, CRYPTO_ALG_TYPE_CIPHER, 16, 16, 32, 484, 3 },
		{ "arc4", "arc4-generic", 0, CRYPTO_ALG_TYPE_CIPHER, 1, 1, 256, 1032, 0 },
		{ "ecb(arc4)", "ecb(arc4)-generic", 100, CRYPTO_ALG_TYPE_BLKCIPHER, 1, 1, 256, 1032, 0 },
	};
	for (auto &r : records) {
		crypto_alg *alg = crypto_alg_mod_lookup(r.name, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(alg));
		KT_EXPECT_STREQ(alg->cra_driver_name, r.driver);
		KT_EXPECT_EQ(alg->cra_priority, r.priority);
		KT_EXPECT_EQ(alg->cra_flags & CRYPTO_ALG_TYPE_MASK, r.type);
		KT_EXPECT_EQ(alg->cra_blocksize, r.blocksize);
		bool cipher = r.type == CRYPTO_ALG_TYPE_CIPHER;
		KT_EXPECT_EQ(cipher ? alg->cra_u.cipher.cia_min_keysize : alg->cra_u.blkcipher.min_keysize, r.min_key);
		KT_EXPECT_EQ(cipher ? alg->cra_u.cipher.cia_max_keysize : alg->cra_u.blkcipher.max_keysize, r.max_key);
		KT_EXPECT_EQ(alg->cra_ctxsize, r.ctxsize);
		KT_EXPECT_EQ(alg->cra_alignmask, r.alignmask);
		crypto_mod_put(alg);
	}
	/* Other DES and AES code in modules builds on the key schedules and tables. */
	static const offered_symbol calls[] = {
		OFFERED(des_ekey),	 OFFERED(crypto_aes_expand_key), OFFERED(crypto_aes_set_key), OFFERED(crypto_ft_tab),
		OFFERED(crypto_fl_tab), OFFERED(crypto_it_tab),	 OFFERED(crypto_il_tab),      OFFERED(rco_tab),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(crypto_cipher, lookups_by_type_and_name)
{
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_base("nosuch", 0, 0)), long(-ENOENT));
	/* aes is no compressor */
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_base("aes", CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK)), long(-ENOENT));
	crypto_alg *alg = crypto_alg_mod_lookup("aes", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(alg));
	int refs = alg->cra_refcnt;
	KT_EXPECT_EQ(crypto_has_alg("aes", CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK), 1);
	KT_EXPECT_EQ(crypto_has_alg("nosuch", 0, 0), 0);
	KT_EXPECT_EQ(alg->cra_refcnt, refs);
	crypto_mod_put(alg);
	crypto_destroy_tfm(nullptr, nullptr);
}

/* Python's zlib made this raw stream (window bits -11) of the sentence below repeated four times. */
static const char HOST_DEFLATE[] = "0bc94855282ccd4cce56482aca2fcf5348cbaf50c82acd2d2856c82f4b2d5228014ae72456552aa4e4a7eb29840c0ec500";
static const char FOX[] = "The quick brown fox jumps over the lazy dog. ";

KTEST(crypto_compress, deflate_raw_streams)
{
	crypto_tfm *tfm = crypto_alloc_base("deflate", CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	static u8 in[4096], packed[4200], out[4096];
	u8 host[64];
	unsigned hostlen = unhex(HOST_DEFLATE, host);
	unsigned dlen = sizeof(out);
	KT_ASSERT_EQ(crypto_comp_decompress(tfm, host, hostlen, out, &dlen), 0);
	KT_EXPECT_EQ(dlen, 4 * (unsigned)strlen(FOX));
	for (unsigned i = 0; i < 4; i++)
		KT_EXPECT_MEMEQ(out + i * strlen(FOX), FOX, strlen(FOX));

	for (unsigned i = 0; i < sizeof(in); i++)
		in[i] = u8(i * i >> 3);
	unsigned plen = sizeof(packed);
	KT_ASSERT_EQ(crypto_comp_compress(tfm, in, sizeof(in), packed, &plen), 0);
	/* raw: no zlib header (0x78 ..) in front */
	KT_EXPECT_NE(packed[0], 0x78);
	unsigned plen2 = sizeof(packed) - plen;
	KT_ASSERT_EQ(crypto_comp_compress(tfm, in, sizeof(in), packed + plen, &plen2), 0);
	KT_EXPECT_EQ(plen2, plen);
	KT_EXPECT_MEMEQ(packed + plen, packed, plen);
	dlen = sizeof(out);
	KT_ASSERT_EQ(crypto_comp_decompress(tfm, packed, plen, out, &dlen), 0);
	KT_EXPECT_EQ(dlen, (unsigned)sizeof(in));
	KT_EXPECT_MEMEQ(out, in, sizeof(in));
	/* Python's zlib at the default level, window bits -11, memory level 8, default strategy */
	static const struct {
		const char *text, *stream;
	} exact[] = {
		{ "the theme then thence thereby therein thereof", "2bc9485528c948cd059379602219cc2e4a4daa84d09979103a3f0d00" },
		{ "abcabcabdabcabdabcabcabdabdabcabcabdabcabcabdabcabdabcabcabdabdabcabcabd",
		  "4b4c4a4e04a1142412c2406613560300" },
	};
	for (auto &e : exact) {
		plen = sizeof(packed);
		KT_ASSERT_EQ(crypto_comp_compress(tfm, reinterpret_cast<const u8 *>(e.text), strlen(e.text), packed, &plen), 0);
		KT_EXPECT_STREQ(tohex(packed, plen), e.stream);
	}
	/* too little room, for compressed or decompressed bytes */
	unsigned small = 10;
	KT_EXPECT_EQ(crypto_comp_compress(tfm, in, sizeof(in), packed, &small), -EINVAL);
	KT_EXPECT_EQ(small, 10u);
	dlen = 100;
	KT_EXPECT_EQ(crypto_comp_decompress(tfm, packed, plen, out, &dlen), -EINVAL);
	KT_EXPECT_EQ(dlen, 100u);
	crypto_free_tfm(tfm);
}

/*
 * The host's stream without its last byte (0x00, the end of the block's
 * end code): inflate sees the end only after the one zero byte the
 * decompressor adds when the input is used up and room is left.
 */
KTEST(crypto_compress, deflate_end_seen_after_one_more_byte)
{
	crypto_tfm *tfm = crypto_alloc_base("deflate", CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	u8 host[64], out[256];
	unsigned hostlen = unhex(HOST_DEFLATE, host);
	KT_ASSERT_EQ(host[hostlen - 1], 0);
	unsigned dlen = sizeof(out);
	KT_ASSERT_EQ(crypto_comp_decompress(tfm, host, hostlen - 1, out, &dlen), 0);
	KT_EXPECT_EQ(dlen, 4 * (unsigned)strlen(FOX));
	for (unsigned i = 0; i < 4; i++)
		KT_EXPECT_MEMEQ(out + i * strlen(FOX), FOX, strlen(FOX));
	/* the empty stream (03 00) as its first byte */
	static const u8 empty[] = { 0x03 };
	dlen = sizeof(out);
	KT_EXPECT_EQ(crypto_comp_decompress(tfm, empty, 1, out, &dlen), 0);
	KT_EXPECT_EQ(dlen, 0u);
	/* no room left after the text: no extra byte, so the end is not seen */
	dlen = 4 * (unsigned)strlen(FOX);
	KT_EXPECT_EQ(crypto_comp_decompress(tfm, host, hostlen - 1, out, &dlen), -EINVAL);
	KT_EXPECT_EQ(dlen, 4 * (unsigned)strlen(FOX));
	/* a stream cut shorter still is refused */
	dlen = sizeof(out);
	KT_EXPECT_EQ(crypto_comp_decompress(tfm, host, hostlen - 2, out, &dlen), -EINVAL);
	KT_EXPECT_EQ(dlen, (unsigned)sizeof(out));
	crypto_free_tfm(tfm);
}

/* Work areas are made per transform in the vmalloc area: both zlib streams' and LZO's dictionary. */
KTEST(crypto_compress, work_areas_come_from_the_vmalloc_area)
{
	crypto_tfm *tfm = crypto_alloc_base("deflate", CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	const zlib_stream *streams = static_cast<const zlib_stream *>(crypto_tfm_ctx(tfm));
	KT_EXPECT_TRUE(is_vmalloc_or_module_addr(streams[0].workspace));
	KT_EXPECT_TRUE(is_vmalloc_or_module_addr(streams[1].workspace));
	crypto_free_tfm(tfm);
	tfm = crypto_alloc_base("lzo", CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_TRUE(is_vmalloc_or_module_addr(*static_cast<void *const *>(crypto_tfm_ctx(tfm))));
	crypto_free_tfm(tfm);
}

KTEST(crypto_compress, lzo_round_trip_and_refusals)
{
	crypto_tfm *tfm = crypto_alloc_base("lzo", CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	static u8 in[3000], packed[lzo1x_worst_compress(3000)], out[3000];
	for (unsigned i = 0; i < sizeof(in); i++)
		in[i] = u8((i % 97) ^ (i >> 5));
	unsigned plen = sizeof(packed);
	KT_ASSERT_EQ(crypto_comp_compress(tfm, in, sizeof(in), packed, &plen), 0);
	unsigned dlen = sizeof(out);
	KT_ASSERT_EQ(crypto_comp_decompress(tfm, packed, plen, out, &dlen), 0);
	KT_EXPECT_EQ(dlen, (unsigned)sizeof(in));
	KT_EXPECT_MEMEQ(out, in, sizeof(in));
	dlen = sizeof(in) - 1;
	KT_EXPECT_EQ(crypto_comp_decompress(tfm, packed, plen, out, &dlen), -EINVAL);
	KT_EXPECT_EQ(dlen, (unsigned)sizeof(in) - 1);
	dlen = sizeof(out);
	KT_EXPECT_EQ(crypto_comp_decompress(tfm, packed, plen / 2, out, &dlen), -EINVAL);
	KT_EXPECT_EQ(dlen, (unsigned)sizeof(out));
	/* corrupt: the first byte names a literal run longer than the input */
	packed[0] = 0xff;
	dlen = sizeof(out);
	KT_EXPECT_EQ(crypto_comp_decompress(tfm, packed, 4, out, &dlen), -EINVAL);
	KT_EXPECT_EQ(dlen, (unsigned)sizeof(out));
	crypto_free_tfm(tfm);
}

namespace {

const char *crypt_hex(crypto_cipher *tfm, const char *hex, bool enc)
{
	u8 in[16], out[16];
	unsigned n = unhex(hex, in);
	for (unsigned i = 0; i < n; i += 8)
		(enc ? crypto_cipher_encrypt_one : crypto_cipher_decrypt_one)(tfm, out + i, in + i);
	return tohex(out, n);
}

} // namespace

/* FIPS 81 and the classic worked example; 3DES against the host's openssl; weak keys refused only on request. */
KTEST(crypto_cipher, des_and_des3_ede)
{
	static const block_case des_cases[] = {
		{ "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405" },
		{ "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815" },
		{ "0123456789abcdef", "0123456789abcdef", "56cc09e7cfdc4cef" },
	};
	crypto_cipher *des = crypto_alloc_cipher("des", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(des));
	for (const block_case &c : des_cases) {
		u8 key[8];
		KT_ASSERT_EQ(crypto_cipher_setkey(des, key, unhex(c.key, key)), 0);
		KT_EXPECT_STREQ(crypt_hex(des, c.plain, true), c.cipher);
		KT_EXPECT_STREQ(crypt_hex(des, c.cipher, false), c.plain);
	}
	struct {
		const char *key;
		bool weak;
	} weak[] = {
		{ "0101010101010101", true }, { "fefefefefefefefe", true }, { "e0e0e0e0f1f1f1f1", true },
		{ "1f1f1f1f0e0e0e0e", true }, { "01fe01fe01fe01fe", true }, { "e0fee0fef1fef1fe", true },
		{ "0000000000000000", true }, { "0123456789abcdef", false }, { "0101010101010102", false },
	};
	for (auto &w : weak) {
		u8 key[8];
		unhex(w.key, key);
		crypto_tfm_clear_flags(des, ~0u);
		KT_EXPECT_EQ(crypto_cipher_setkey(des, key, 8), 0);
		crypto_tfm_set_flags(des, CRYPTO_TFM_REQ_WEAK_KEY);
		KT_EXPECT_EQ(crypto_cipher_setkey(des, key, 8), w.weak ? -EINVAL : 0);
		KT_EXPECT_EQ(bool(crypto_tfm_get_flags(des) & CRYPTO_TFM_RES_WEAK_KEY), w.weak);
	}
	crypto_free_cipher(des);

	crypto_cipher *ede = crypto_alloc_cipher("des3_ede", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(ede));
	u8 key[24];
	unhex("0123456789abcdef23456789abcdef01456789abcdef0123", key);
	KT_ASSERT_EQ(crypto_cipher_setkey(ede, key, 24), 0);
	KT_EXPECT_STREQ(crypt_hex(ede, "0123456789abcdef4e6f772069732074", true), "f2afd84ee809e2b5314f8327fa7a09a8");
	KT_EXPECT_STREQ(crypt_hex(ede, "f2afd84ee809e2b5314f8327fa7a09a8", false), "0123456789abcdef4e6f772069732074");
	/* K1 = K2 = K3 is single DES; with the weak-key request K1 = K2 is refused, K1 = K3 is not */
	unhex("133457799bbcdff1133457799bbcdff1133457799bbcdff1", key);
	KT_ASSERT_EQ(crypto_cipher_setkey(ede, key, 24), 0);
	KT_EXPECT_STREQ(crypt_hex(ede, "0123456789abcdef", true), "85e813540f0ab405");
	crypto_tfm_set_flags(ede, CRYPTO_TFM_REQ_WEAK_KEY);
	KT_EXPECT_EQ(crypto_cipher_setkey(ede, key, 24), -EINVAL);
	unhex("133457799bbcdff10123456789abcdef133457799bbcdff1", key);
	KT_EXPECT_EQ(crypto_cipher_setkey(ede, key, 24), 0);
	KT_EXPECT_EQ(crypto_cipher_setkey(ede, key, 16), -EINVAL);
	crypto_free_cipher(ede);

	/* the mode templates take it by name */
	crypto_tfm *ecb = crypto_alloc_base("ecb(des3_ede)", CRYPTO_ALG_TYPE_BLKCIPHER, CRYPTO_ALG_TYPE_MASK);
	KT_EXPECT_FALSE(IS_ERR(ecb));
	if (!IS_ERR(ecb)) {
		KT_EXPECT_STREQ(crypto_tfm_alg(ecb)->cra_driver_name, "ecb(des3_ede-generic)");
		crypto_free_tfm(ecb);
	}
}

/*
 * Five blocks in ECB (the template, over a list cut inside a block, from an
 * odd address) and CBC (chained here over the single-block calls), both
 * ways, against the host's openssl; the last key is two-key 3DES (K1 = K3).
 */
KTEST(crypto_cipher, des_and_des3_ede_over_several_blocks)
{
	static const struct {
		const char *alg, *ecb_alg, *key, *iv, *plain, *ecb, *cbc;
	} cases[] = {
		{ "des", "ecb(des)", "1b59abfa0ab0745a", "48d2f078db35242b",
		  "bc6bc46dab13d8d89b4e8ad4dd2f5981cc48a69fae3fc0649fbe85ed2d80630af12b2ca7a18c6e77",
		  "062fedc1fabc945a75a4b18cf519c328a97f3a121bc3247465caf8b7512ea28ee4fa9b38b6eb78e6",
		  "55e504eea22ae830575ca1cec714345b81cd62562313ddabd57eeecef27d06add21f4946a5992261" },
		{ "des", "ecb(des)", "a1a931ad5d0150e2", "a1ce6acd9750a393",
		  "770fc6d09a50ea4b6da6d3548330ef9673e248cfbbb1cd476b8e6c9e0a9893749eb23e68e90e1bd4",
		  "e89683b7a8830565b3a9c1a274d4b6193c7fb28ed1256593b3014bee6902060342cc77de856f2b53",
		  "a23efd3177fa8f47fb3a60ab5f6f39218035788d9a5f55ca5a5b0a93ba130660f16285c7b98dd8ac" },
		{ "des3_ede", "ecb(des3_ede)", "838f3db6e1c308b6db4f6c47ea5687c8849c76898b05470d", "d418631afc36f758",
		  "87a318b575e9b430c0fd171a2dc1ea07d8bad6ddb7852335a3ed3e8a0ebcfbcd7fe2ba808fb42890",
		  "d955d3ada18969d884e1ed0600bebec9dcb8737f4fa930d34f346b458fae15d08159163b35efa6ef",
		  "48783e0abf30317d7b2b1f0cdd28bd8eac429bacd14bcf0e6cac14a697c07c11731d89008951f556" },
		{ "des3_ede", "ecb(des3_ede)", "f31187b741de03e9a38529fd34392faaf31187b741de03e9", "4a788915bbc18d0d",
		  "0c1ee693a5ac5d7bd325821239505f022a01b7f76567b97f1168e9fe39223832f16af48e752a9246",
		  "9df4f13df4daf66bf55cf0b8d875f47ba1856f180260d4f652f2dc69a5e6169b6847fe9e1fcb1091",
		  "272090a43d8fdc191a2c1d8b374fe52a7279a767638a64593e027a0e16d96d0144bec4f675cb3455" },
	};
	for (auto &c : cases) {
		u8 key[24], iv[8], plain[40];
		unsigned keylen = unhex(c.key, key), n = unhex(c.plain, plain);
		unhex(c.iv, iv);

		crypto_blkcipher *ecb = crypto_alloc_blkcipher(c.ecb_alg, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(ecb));
		KT_ASSERT_EQ(crypto_blkcipher_setkey(ecb, key, keylen), 0);
		alignas(8) static u8 buf[41];
		memcpy(buf + 1, plain, n);
		scatterlist sg[2];
		blkcipher_desc desc = { ecb, nullptr, 0 };
		split_sg(sg, buf + 1, n, 13);
		KT_ASSERT_EQ(crypto_blkcipher_encrypt_iv(&desc, sg, sg, n), 0);
		KT_EXPECT_STREQ(tohex(buf + 1, n), c.ecb);
		KT_ASSERT_EQ(crypto_blkcipher_decrypt_iv(&desc, sg, sg, n), 0);
		KT_EXPECT_STREQ(tohex(buf + 1, n), c.plain);
		crypto_free_blkcipher(ecb);

		crypto_cipher *tfm = crypto_alloc_cipher(c.alg, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		KT_ASSERT_EQ(crypto_cipher_setkey(tfm, key, keylen), 0);
		u8 out[40], chain[8];
		memcpy(chain, iv, 8);
		for (unsigned i = 0; i < n; i += 8) {
			for (unsigned j = 0; j < 8; j++)
				chain[j] ^= plain[i + j];
			crypto_cipher_encrypt_one(tfm, out + i, chain);
			memcpy(chain, out + i, 8);
		}
		KT_EXPECT_STREQ(tohex(out, n), c.cbc);
		memcpy(chain, iv, 8);
		for (unsigned i = 0; i < n; i += 8) {
			u8 back[8];
			crypto_cipher_decrypt_one(tfm, back, out + i);
			for (unsigned j = 0; j < 8; j++)
				back[j] ^= chain[j];
			memcpy(chain, out + i, 8);
			memcpy(out + i, back, 8);
		}
		KT_EXPECT_STREQ(tohex(out, n), c.plain);
		crypto_free_cipher(tfm);
	}
}

/*
 * The 4 weak and 12 semi-weak keys, whatever their parity bits, and no
 * other (a possibly weak key of four distinct round keys is accepted); a
 * refused key leaves the previous one in force, in DES and 3DES.
 */
KTEST(crypto_cipher, des_weak_keys_and_refusals)
{
	static const char *const weak[] = {
		"0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e",
		"01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
		"01e001e001f101f1", "e001e001f101f101", "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e",
		"011f011f010e010e", "1f011f010e010e01", "e0fee0fef1fef1fe", "fee0fee0fef1fef1",
	};
	u32 pe[DES_EXPKEY_WORDS];
	u8 key[24];
	for (const char *w : weak) {
		unhex(w, key);
		KT_EXPECT_EQ(des_ekey(pe, key), 0ul);
		for (unsigned i = 0; i < 8; i++)
			key[i] ^= 1;
		KT_EXPECT_EQ(des_ekey(pe, key), 0ul);
		key[3] ^= 2;
		KT_EXPECT_NE(des_ekey(pe, key), 0ul);
	}
	static const char *const strong[] = { "0123456789abcdef", "133457799bbcdff1", "01011f1f01010e0e",
					      "fefee0e0fefef1f1" };
	for (const char *k : strong) {
		unhex(k, key);
		KT_EXPECT_NE(des_ekey(pe, key), 0ul);
	}

	static const struct {
		const char *alg, *good, *refused[2], *plain, *cipher;
	} refusals[] = {
		{ "des", "133457799bbcdff1", { "0000000000000000", "0000000000000000" }, "0123456789abcdef",
		  "85e813540f0ab405" },
		{ "des3_ede", "0123456789abcdef23456789abcdef01456789abcdef0123",
		  { "0123456789abcdef0123456789abcdef456789abcdef0123",
		    "0123456789abcdef23456789abcdef0123456789abcdef01" },
		  "0123456789abcdef4e6f772069732074", "f2afd84ee809e2b5314f8327fa7a09a8" },
	};
	for (auto &r : refusals) {
		crypto_cipher *tfm = crypto_alloc_cipher(r.alg, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		KT_ASSERT_EQ(crypto_cipher_setkey(tfm, key, unhex(r.good, key)), 0);
		crypto_tfm_set_flags(tfm, CRYPTO_TFM_REQ_WEAK_KEY);
		for (const char *k : r.refused) {
			crypto_tfm_clear_flags(tfm, CRYPTO_TFM_RES_WEAK_KEY);
			KT_EXPECT_EQ(crypto_cipher_setkey(tfm, key, unhex(k, key)), -EINVAL);
			KT_EXPECT_TRUE(crypto_tfm_get_flags(tfm) & CRYPTO_TFM_RES_WEAK_KEY);
		}
		KT_EXPECT_STREQ(crypt_hex(tfm, r.plain, true), r.cipher);
		crypto_free_cipher(tfm);
	}
}
