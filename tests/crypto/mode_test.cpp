/*
 * ecb and ctr instances built by name, against NIST SP 800-38A, over
 * scatter lists split at every offset and at odd addresses.
 */
#include <asm/page.h>
#include <qarno/crypto_mode.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

#include "vectors.h"

using namespace crypto_test;

namespace {

const char *const KEY128 = SP800_38A_KEY128, *const PLAIN = SP800_38A_PLAIN, *const ECB_OUT = SP800_38A_ECB;
const char *const CTR_IV = SP800_38A_CTR_IV, *const CTR_OUT = SP800_38A_CTR;

void set_buf(scatterlist *sg, void *buf, unsigned len)
{
	sg_set_page(sg, virt_to_page(buf), len, reinterpret_cast<unsigned long>(buf) & 4095);
}

/* buf split into two entries at cut (one entry when cut is 0 or len). */
void split(scatterlist sg[2], u8 *buf, unsigned len, unsigned cut)
{
	sg_init_table(sg, (cut && cut < len) ? 2 : 1);
	if (cut && cut < len) {
		set_buf(&sg[0], buf, cut);
		set_buf(&sg[1], buf + cut, len - cut);
	} else {
		set_buf(&sg[0], buf, len);
	}
}

/* Runs name over len bytes of plain in place, split at cut; the result as hex, or the error. */
const char *run(crypto_blkcipher *tfm, const u8 *plain, unsigned len, const char *ivhex, unsigned cut,
		unsigned shift, bool enc = true, int *errp = nullptr)
{
	static u8 buf[128 + 8];
	alignas(8) u8 iv[17];
	u8 *p = buf + shift;
	memcpy(p, plain, len);
	blkcipher_desc desc = { tfm, iv + (shift & 1), 0 };
	if (ivhex)
		unhex(ivhex, iv + (shift & 1));
	scatterlist sg[2];
	split(sg, p, len, cut);
	int err = enc ? crypto_blkcipher_encrypt_iv(&desc, sg, sg, len) : crypto_blkcipher_decrypt_iv(&desc, sg, sg, len);
	if (errp)
		*errp = err;
	return err ? "(error)" : tohex(p, len);
}

} // namespace

KTEST(crypto_mode, ecb_aes_vectors_at_every_split)
{
	crypto_blkcipher *tfm = crypto_alloc_blkcipher("ecb(aes)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_STREQ(tfm->__crt_alg->cra_driver_name, "ecb(aes-generic)");
	u8 key[16], plain[64], cipher[64];
	unhex(KEY128, key);
	unhex(PLAIN, plain);
	unhex(ECB_OUT, cipher);
	KT_ASSERT_EQ(crypto_blkcipher_setkey(tfm, key, 16), 0);
	for (unsigned cut = 0; cut <= 64; cut++)
		for (unsigned shift = 0; shift < 2; shift++) {
			KT_EXPECT_STREQ(run(tfm, plain, 64, nullptr, cut, shift), ECB_OUT);
			KT_EXPECT_STREQ(run(tfm, cipher, 64, nullptr, cut, shift, false), PLAIN);
		}
	int err = 0;
	run(tfm, plain, 15, nullptr, 0, 0, true, &err);
	KT_EXPECT_EQ(err, -EINVAL);
	crypto_free_blkcipher(tfm);
}

KTEST(crypto_mode, ctr_aes_vectors_partial_blocks_and_iv_chaining)
{
	crypto_blkcipher *tfm = crypto_alloc_blkcipher("ctr(aes)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_STREQ(tfm->__crt_alg->cra_driver_name, "ctr(aes-generic)");
	KT_EXPECT_EQ(crypto_blkcipher_ivsize(tfm), 16u);
	u8 key[16], plain[64];
	unhex(KEY128, key);
	unhex(PLAIN, plain);
	KT_ASSERT_EQ(crypto_blkcipher_setkey(tfm, key, 16), 0);
	for (unsigned cut = 0; cut <= 64; cut++)
		for (unsigned shift = 0; shift < 2; shift++)
			KT_EXPECT_STREQ(run(tfm, plain, 64, CTR_IV, cut, shift), CTR_OUT);
	/* a last partial block of 1 to 15 bytes; decryption is the same operation */
	for (unsigned len = 49; len < 64; len++) {
		KT_EXPECT_MEMEQ(run(tfm, plain, len, CTR_IV, len / 3, 1), CTR_OUT, 2 * len);
		u8 ct[64];
		unhex(CTR_OUT, ct);
		KT_EXPECT_MEMEQ(run(tfm, ct, len, CTR_IV, 0, 0, false), PLAIN, 2 * len);
	}
	/* 20 then 12 bytes with the returned IV: the partial block used up counter 2 */
	alignas(8) u8 iv[16], buf[32];
	unhex(CTR_IV, iv);
	memcpy(buf, plain, 32);
	blkcipher_desc desc = { tfm, iv, 0 };
	scatterlist sg[1];
	sg_init_table(sg, 1);
	set_buf(sg, buf, 20);
	KT_ASSERT_EQ(crypto_blkcipher_encrypt_iv(&desc, sg, sg, 20), 0);
	KT_EXPECT_STREQ(tohex(iv, 16), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff01");
	set_buf(sg, buf + 20, 12);
	KT_ASSERT_EQ(crypto_blkcipher_encrypt_iv(&desc, sg, sg, 12), 0);
	KT_EXPECT_MEMEQ(tohex(buf, 32), CTR_OUT, 40);
	u8 third[32];
	unhex(CTR_OUT + 64, third);
	for (unsigned i = 0; i < 12; i++)
		third[i] ^= plain[32 + i] ^ plain[20 + i];
	KT_EXPECT_MEMEQ(buf + 20, third, 12);
	crypto_free_blkcipher(tfm);

	/* the counter carries across the whole block */
	tfm = crypto_alloc_blkcipher("ctr(aes)", 0, 0);
	KT_ASSERT_EQ(crypto_blkcipher_setkey(tfm, key, 16), 0);
	unhex("000000000000000000000000ffffffff", iv);
	desc.tfm = tfm;
	desc.info = iv;
	set_buf(sg, buf, 16);
	KT_ASSERT_EQ(crypto_blkcipher_encrypt_iv(&desc, sg, sg, 16), 0);
	KT_EXPECT_STREQ(tohex(iv, 16), "00000000000000000000000100000000");
	crypto_free_blkcipher(tfm);
}

namespace {

void two_setkey_dummy(crypto_tfm *, u8 *d, const u8 *s) { d[0] = s[0], d[1] = s[1]; }
int two_setkey(crypto_tfm *, const u8 *, unsigned) { return 0; }

} // namespace

KTEST(crypto_mode, refused_instances)
{
	/* ctr over a 2-byte block cipher */
	static crypto_alg two = {};
	two.cra_flags = CRYPTO_ALG_TYPE_CIPHER;
	two.cra_blocksize = 2;
	strlcpy(two.cra_name, "kt-two", sizeof(two.cra_name));
	two.cra_u.cipher = { 1, 1, two_setkey, two_setkey_dummy, two_setkey_dummy };
	KT_ASSERT_EQ(crypto_register_alg(&two), 0);
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_blkcipher("ctr(kt-two)", 0, 0)), long(-ENOENT));
	crypto_blkcipher *ecb = crypto_alloc_blkcipher("ecb(kt-two)", 0, 0);
	KT_EXPECT_FALSE(IS_ERR(ecb));
	if (!IS_ERR(ecb))
		crypto_free_blkcipher(ecb);
	/* rfc3686 needs a 16-byte IV and block size 1 */
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_blkcipher("rfc3686(ecb(aes))", 0, 0)), long(-ENOENT));
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_blkcipher("ecb(md5)", 0, 0)), long(-ENOENT));
}
