/*
 * Block ciphers through the asynchronous interface and the IV generators
 * wrapped around them: NIST SP 800-38A answers through requests, the
 * default wrapper built on lookup, and generated IVs that decrypt the data
 * they came with.
 */
#include <asm/page.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>

#include "vectors.h"

using namespace crypto_test;

namespace {

const char *const KEY128 = SP800_38A_KEY128, *const PLAIN = SP800_38A_PLAIN, *const ECB_OUT = SP800_38A_ECB;
const char *const CTR_IV = SP800_38A_CTR_IV, *const CTR_OUT = SP800_38A_CTR;

void set_buf(scatterlist *sg, void *buf, unsigned len)
{
	sg_init_table(sg, 1);
	sg_set_page(sg, virt_to_page(buf), len, reinterpret_cast<unsigned long>(buf) & 4095);
}

crypto_ablkcipher *keyed(const char *name)
{
	crypto_ablkcipher *tfm = crypto_alloc_ablkcipher(name, 0, 0);
	if (IS_ERR(tfm))
		return tfm;
	u8 key[16];
	unhex(KEY128, key);
	if (crypto_ablkcipher_setkey(tfm, key, 16)) {
		crypto_free_ablkcipher(tfm);
		return static_cast<crypto_ablkcipher *>(ERR_PTR(-EINVAL));
	}
	return tfm;
}

alignas(16) u8 buf[64 + 16];
alignas(16) u8 iv[32];
alignas(16) u8 reqmem[1024];

/* One request in place over len bytes at p; its result. */
int crypt(crypto_ablkcipher *tfm, u8 *p, unsigned len, u8 *ivp, bool enc)
{
	auto *req = reinterpret_cast<ablkcipher_request *>(reqmem);
	scatterlist sg;
	set_buf(&sg, p, len);
	ablkcipher_request_set_tfm(req, tfm);
	ablkcipher_request_set_callback(req, 0, nullptr, nullptr);
	ablkcipher_request_set_crypt(req, &sg, &sg, len, ivp);
	return enc ? crypto_ablkcipher_encrypt(req) : crypto_ablkcipher_decrypt(req);
}

/* givencrypt in place over len bytes at p with sequence number seq; the IV lands in giv. */
int givencrypt(crypto_ablkcipher *tfm, u8 *p, unsigned len, u8 *giv, u64 seq, u8 *ivp = iv)
{
	auto *req = reinterpret_cast<skcipher_givcrypt_request *>(reqmem);
	KT_EXPECT_LE(sizeof(*req) + crypto_ablkcipher_reqsize(tfm), sizeof(reqmem));
	static scatterlist sg;
	set_buf(&sg, p, len);
	skcipher_givcrypt_set_tfm(req, tfm);
	req->creq.base.flags = 0;
	req->creq.base.complete = nullptr;
	req->creq.src = req->creq.dst = &sg;
	req->creq.nbytes = len;
	req->creq.info = ivp;
	skcipher_givcrypt_set_giv(req, giv, seq);
	return crypto_skcipher_givencrypt(req);
}

} // namespace

KTEST(crypto_skcipher, ecb_through_requests_needs_no_generator)
{
	crypto_ablkcipher *tfm = keyed("ecb(aes)");
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_STREQ(tfm->__crt_alg->cra_driver_name, "ecb(aes-generic)");
	KT_EXPECT_EQ(tfm->__crt_alg->cra_flags & CRYPTO_ALG_TYPE_MASK, CRYPTO_ALG_TYPE_BLKCIPHER);
	unhex(PLAIN, buf);
	KT_EXPECT_EQ(crypt(tfm, buf, 64, nullptr, true), 0);
	KT_EXPECT_STREQ(tohex(buf, 64), ECB_OUT);
	KT_EXPECT_EQ(crypt(tfm, buf, 64, nullptr, false), 0);
	KT_EXPECT_STREQ(tohex(buf, 64), PLAIN);
	/* IV generation without an IV is plain encryption */
	u8 giv[1];
	KT_EXPECT_EQ(givencrypt(tfm, buf, 64, giv, 1), 0);
	KT_EXPECT_STREQ(tohex(buf, 64), ECB_OUT);
	crypto_free_ablkcipher(tfm);
}

KTEST(crypto_skcipher, ctr_gets_the_default_chainiv_wrapper_by_its_own_name)
{
	crypto_ablkcipher *tfm = keyed("ctr(aes)");
	KT_ASSERT_FALSE(IS_ERR(tfm));
	crypto_alg *alg = tfm->__crt_alg;
	KT_EXPECT_STREQ(alg->cra_name, "ctr(aes)");
	KT_EXPECT_STREQ(alg->cra_driver_name, "ctr(aes-generic)");
	KT_EXPECT_EQ(alg->cra_flags & (CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV | CRYPTO_ALG_ASYNC),
		     CRYPTO_ALG_TYPE_GIVCIPHER | CRYPTO_ALG_GENIV | CRYPTO_ALG_ASYNC);
	KT_EXPECT_STREQ(strstr(show(alg), "type"), "type         : givcipher\n"
						   "async        : yes\n"
						   "blocksize    : 1\n"
						   "min keysize  : 16\n"
						   "max keysize  : 32\n"
						   "ivsize       : 16\n"
						   "geniv        : chainiv\n\n");
	/* the synchronous mode keeps its own name for synchronous users */
	crypto_blkcipher *sync = crypto_alloc_blkcipher("ctr(aes)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(sync));
	KT_EXPECT_EQ(sync->__crt_alg->cra_flags & CRYPTO_ALG_TYPE_MASK, CRYPTO_ALG_TYPE_BLKCIPHER);
	crypto_free_blkcipher(sync);

	unhex(PLAIN, buf);
	unhex(CTR_IV, iv);
	KT_EXPECT_EQ(crypt(tfm, buf, 64, iv, true), 0);
	KT_EXPECT_STREQ(tohex(buf, 64), CTR_OUT);

	/* chained IVs: the second request starts where the first left the counter */
	u8 giv1[16], giv2[16], want[16];
	unhex(PLAIN, buf);
	KT_ASSERT_EQ(givencrypt(tfm, buf, 64, giv1, 1), 0);
	KT_ASSERT_EQ(givencrypt(tfm, buf + 64, 16, giv2, 2), 0);
	memcpy(want, giv1, 16);
	for (int i = 0; i < 4; i++)
		crypto_inc(want, 16);
	KT_EXPECT_MEMEQ(giv2, want, 16);
	memcpy(iv, giv1, 16);
	KT_EXPECT_EQ(crypt(tfm, buf, 64, iv, false), 0);
	KT_EXPECT_STREQ(tohex(buf, 64), PLAIN);

	/* key lengths are checked by the wrapped cipher; there is no IV-generating decryption */
	u8 key[33] = {};
	KT_EXPECT_EQ(crypto_ablkcipher_setkey(tfm, key, 33), -EINVAL);
	KT_EXPECT_TRUE(crypto_tfm_get_flags(skcipher_geniv_cipher(tfm)) & CRYPTO_TFM_RES_BAD_KEY_LEN);
	auto *req = reinterpret_cast<skcipher_givcrypt_request *>(reqmem);
	skcipher_givcrypt_set_tfm(req, tfm);
	KT_EXPECT_EQ(crypto_skcipher_givdecrypt(req), -ENOSYS);
	crypto_free_ablkcipher(tfm);

	/* a synchronous requester gets the synchronous form */
	tfm = crypto_alloc_ablkcipher("chainiv(ctr(aes))", 0, CRYPTO_ALG_ASYNC);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_STREQ(tfm->__crt_alg->cra_driver_name, "chainiv(ctr(aes-generic))");
	KT_EXPECT_FALSE(tfm->__crt_alg->cra_flags & CRYPTO_ALG_ASYNC);
	crypto_free_ablkcipher(tfm);
}

KTEST(crypto_skcipher, seqiv_xors_the_sequence_number_into_its_salt)
{
	crypto_ablkcipher *tfm = keyed("seqiv(ctr(aes))");
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_STREQ(tfm->__crt_alg->cra_driver_name, "seqiv(ctr(aes-generic))");
	u8 giv1[16], giv2[16];
	unhex(PLAIN, buf);
	KT_ASSERT_EQ(givencrypt(tfm, buf, 64, giv1, 1), 0);
	KT_ASSERT_EQ(givencrypt(tfm, buf, 64, giv2, 0x0102030405060708ull), 0);
	u8 x[16];
	memcpy(x, giv1, 16);
	crypto_xor(x, giv2, 16);
	KT_EXPECT_STREQ(tohex(x, 16), "00000000000000000102030405060709");
	/* the second request undone with its IV gives back the first's ciphertext */
	KT_EXPECT_EQ(crypt(tfm, buf, 64, giv2, false), 0);
	memcpy(iv, giv1, 16);
	KT_EXPECT_EQ(crypt(tfm, buf, 64, iv, false), 0);
	KT_EXPECT_STREQ(tohex(buf, 64), PLAIN);

	/* an IV buffer at an odd address: same ciphertext, the IV state written back */
	u8 want[64], giv3[16];
	unhex(PLAIN, buf);
	KT_ASSERT_EQ(givencrypt(tfm, buf, 64, giv3, 7), 0);
	memcpy(want, buf, 64);
	u8 after[16];
	memcpy(after, iv, 16);
	unhex(PLAIN, buf);
	KT_ASSERT_EQ(givencrypt(tfm, buf, 64, giv3, 7, iv + 1), 0);
	KT_EXPECT_MEMEQ(buf, want, 64);
	KT_EXPECT_MEMEQ(iv + 1, after, 16);
	crypto_free_ablkcipher(tfm);
}

namespace {

/* A one-block-IV chaining mode without a cipher (c = p ^ iv, iv = c): enough for eseqiv. */
int xorcbc_encrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt(desc, &walk);
	while (!err && (nbytes = walk.nbytes)) {
		for (u8 *s = walk.src.virt.addr, *d = walk.dst.virt.addr; nbytes >= 16; nbytes -= 16, s += 16, d += 16) {
			crypto_xor(walk.iv, s, 16);
			memcpy(d, walk.iv, 16);
		}
		err = blkcipher_walk_done(desc, &walk, nbytes);
	}
	return err;
}

int xorcbc_decrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt(desc, &walk);
	while (!err && (nbytes = walk.nbytes)) {
		for (u8 *s = walk.src.virt.addr, *d = walk.dst.virt.addr; nbytes >= 16; nbytes -= 16, s += 16, d += 16) {
			u8 c[16];
			memcpy(c, s, 16);
			for (int i = 0; i < 16; i++)
				d[i] = c[i] ^ walk.iv[i];
			memcpy(walk.iv, c, 16);
		}
		err = blkcipher_walk_done(desc, &walk, nbytes);
	}
	return err;
}

int xorcbc_setkey(crypto_tfm *, const u8 *, unsigned) { return 0; }

} // namespace

KTEST(crypto_skcipher, eseqiv_encrypts_the_sequence_block_in_front)
{
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_ablkcipher("eseqiv(ctr(aes))", 0, 0)), long(-ENOENT));
	static crypto_alg xorcbc = {};
	xorcbc.cra_flags = CRYPTO_ALG_TYPE_BLKCIPHER;
	xorcbc.cra_blocksize = 16;
	xorcbc.cra_type = &crypto_blkcipher_type;
	strlcpy(xorcbc.cra_name, "kt-xorcbc", sizeof(xorcbc.cra_name));
	xorcbc.cra_u.blkcipher = { xorcbc_setkey, xorcbc_encrypt, xorcbc_decrypt, nullptr, 0, 0, 16 };
	KT_ASSERT_EQ(crypto_register_alg(&xorcbc), 0);
	crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("eseqiv(kt-xorcbc)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_EQ(crypto_ablkcipher_setkey(tfm, nullptr, 0), 0);
	/* a separate IV buffer: the IV is the encrypted sequence block, and it decrypts the data */
	u8 giv[16], data[32];
	memset(buf, 0x5a, 32);
	KT_ASSERT_EQ(givencrypt(tfm, buf, 32, giv, 5), 0);
	memcpy(data, buf, 32);
	memcpy(iv + 16, giv, 16);
	KT_EXPECT_EQ(crypt(tfm, buf, 32, iv + 16, false), 0);
	u8 fives[32];
	memset(fives, 0x5a, 32);
	KT_EXPECT_MEMEQ(buf, fives, 32);
	/* with the IV block reserved in front of the data the same request encrypts there in place */
	memset(buf + 16, 0x5a, 32);
	KT_ASSERT_EQ(givencrypt(tfm, buf + 16, 32, buf, 5), 0);
	KT_EXPECT_MEMEQ(buf, giv, 16);
	KT_EXPECT_MEMEQ(buf + 16, data, 32);
	crypto_free_ablkcipher(tfm);
}

KTEST(crypto_skcipher, default_generator_by_sizes_and_kind)
{
	struct {
		u32 flags;
		unsigned blocksize, ivsize;
		const char *geniv;
	} cases[] = {
		{ CRYPTO_ALG_TYPE_BLKCIPHER, 16, 16, "chainiv" },
		{ CRYPTO_ALG_TYPE_ABLKCIPHER | CRYPTO_ALG_ASYNC, 16, 16, "eseqiv" },
		{ CRYPTO_ALG_TYPE_ABLKCIPHER | CRYPTO_ALG_ASYNC, 1, 16, "chainiv" },
		{ CRYPTO_ALG_TYPE_BLKCIPHER | CRYPTO_ALG_ASYNC, 8, 8, "eseqiv" },
	};
	for (auto &c : cases) {
		crypto_alg a = {};
		a.cra_flags = c.flags;
		a.cra_blocksize = c.blocksize;
		if ((c.flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_BLKCIPHER)
			a.cra_u.blkcipher.ivsize = c.ivsize;
		else
			a.cra_u.ablkcipher.ivsize = c.ivsize;
		KT_EXPECT_STREQ(crypto_default_geniv(&a), c.geniv);
	}
}

KTEST(crypto_skcipher, the_givcipher_report_record)
{
	crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("ctr(aes)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	crypto_alg *alg = tfm->__crt_alg;
	static u8 out[160];
	crypto_report r = { out, 0, sizeof(out) };
	KT_ASSERT_EQ(alg->cra_type->report(&r, alg), 0);
	KT_EXPECT_EQ(r.len, 148u);
	static const u8 head[4] = { 148, 0, 4, 0 };
	KT_EXPECT_MEMEQ(out, head, 4);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(out + 4), "givcipher");
	KT_EXPECT_EQ(out[4 + 63], 0);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(out + 4 + 64), "chainiv");
	static const u32 nums[4] = { 1, 16, 32, 16 };
	KT_EXPECT_MEMEQ(out + 4 + 128, nums, 16);
	crypto_report small = { out, 0, 147 };
	KT_EXPECT_EQ(alg->cra_type->report(&small, alg), -EMSGSIZE);
	crypto_free_ablkcipher(tfm);
}

/*
 * rfc3686 over ctr is a mode of the asynchronous interface only, with an
 * 8-byte IV that seqiv generates; RFC 3686 test vectors 1 and 2 through
 * requests (the key is the AES key followed by the nonce).
 */
KTEST(crypto_skcipher, rfc3686_is_an_asynchronous_mode_wrapped_by_seqiv)
{
	struct {
		const char *key, *iv, *plain, *cipher;
	} cases[] = {
		{ "ae6852f8121067cc4bf7a5765577f39e00000030", "0000000000000000", "53696e676c6520626c6f636b206d7367",
		  "e4095d4fb7a7b3792d6175a3261311b8" },
		{ "7e24067817fae0d743d6ce1f32539163006cb6db", "c0543b59da48d90b",
		  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		  "5104a106168a72d9790d41ee8edad388eb2e1efc46da57c8fce630df9141be28" },
	};
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_blkcipher("rfc3686(ctr(aes))", 0, 0)), long(-ENOENT));
	crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("rfc3686(ctr(aes))", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	crypto_alg *alg = tfm->__crt_alg;
	KT_EXPECT_STREQ(alg->cra_driver_name, "rfc3686(ctr(aes-generic))");
	KT_EXPECT_EQ(alg->cra_flags & (CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV),
		     CRYPTO_ALG_TYPE_GIVCIPHER | CRYPTO_ALG_GENIV);
	crypto_alg *mode = skcipher_geniv_cipher(tfm)->__crt_alg;
	KT_EXPECT_STREQ(mode->cra_driver_name, "rfc3686(ctr(aes-generic))");
	/* built on the chainiv wrapper of ctr(aes), it is asynchronous as that is */
	KT_EXPECT_STREQ(strstr(show(mode), "type"), "type         : ablkcipher\n"
						    "async        : yes\n"
						    "blocksize    : 1\n"
						    "min keysize  : 20\n"
						    "max keysize  : 36\n"
						    "ivsize       : 8\n"
						    "geniv        : seqiv\n\n");
	for (auto &c : cases) {
		u8 key[36];
		unsigned keylen = unhex(c.key, key), len = unhex(c.plain, buf + 1);
		KT_ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key, keylen), 0);
		unhex(c.iv, iv);
		/* at an odd address, so that nothing relies on the caller's alignment */
		KT_EXPECT_EQ(crypt(tfm, buf + 1, len, iv, true), 0);
		KT_EXPECT_STREQ(tohex(buf + 1, len), c.cipher);
		unhex(c.iv, iv);
		KT_EXPECT_EQ(crypt(tfm, buf + 1, len, iv, false), 0);
		KT_EXPECT_STREQ(tohex(buf + 1, len), c.plain);
	}
	u8 key[3] = {};
	KT_EXPECT_EQ(crypto_ablkcipher_setkey(tfm, key, 3), -EINVAL);
	crypto_free_ablkcipher(tfm);
}
