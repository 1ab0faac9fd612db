/*
 * CCM through the AEAD interface against NIST SP 800-38C (appendix C) and
 * RFC 3610 (packet vector 1), RFC 4309 with its seqiv wrapper, and the
 * limits of the length fields; the answers for the long associated data
 * and the ESP form come from the host's python3-cryptography.
 */
#include <qarno/crypto_aead.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

#include "vectors.h"
#include "tests/ktest/irqs_on.h"

using namespace crypto_test;

namespace {

alignas(16) u8 big[65536 + 64];
alignas(16) u8 aad[65536];
alignas(16) u8 reqmem[1024];
alignas(16) u8 ivbuf[16];

struct ccm_case {
	const char *key, *nonce, *assoc, *plain, *out;
	unsigned authsize;
};

const ccm_case cases[] = {
	/* SP 800-38C C.1, C.2, C.3 */
	{ "404142434445464748494a4b4c4d4e4f", "10111213141516", "0001020304050607", "20212223", "7162015b4dac255d", 4 },
	{ "404142434445464748494a4b4c4d4e4f", "1011121314151617", "000102030405060708090a0b0c0d0e0f",
	  "202122232425262728292a2b2c2d2e2f", "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6 },
	{ "404142434445464748494a4b4c4d4e4f", "101112131415161718191a1b", "000102030405060708090a0b0c0d0e0f10111213",
	  "202122232425262728292a2b2c2d2e2f3031323334353637",
	  "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951", 8 },
	/* RFC 3610 packet vector 1 */
	{ "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000003020100a0a1a2a3a4a5", "0001020304050607",
	  "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e",
	  "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0", 8 },
};

/* The CCM IV block of a nonce: L - 1, then the nonce. */
void ccm_iv(const char *nonce)
{
	memset(ivbuf, 0, 16);
	unsigned n = unhex(nonce, ivbuf + 1);
	ivbuf[0] = u8(14 - n);
}

/* One request in place: cryptlen bytes at data, assoclen at assoc, each split at its cut. */
int run(crypto_aead *tfm, u8 *data, unsigned cryptlen, u8 *assoc, unsigned assoclen, u8 *iv, bool enc,
	unsigned cut = 0, unsigned acut = 0)
{
	KT_EXPECT_LE(sizeof(aead_request) + crypto_aead_reqsize(tfm), sizeof(reqmem));
	auto *req = reinterpret_cast<aead_request *>(reqmem);
	static scatterlist sg[2], asg[2];
	split_sg(sg, data, cryptlen + (enc ? crypto_aead_authsize(tfm) : 0), cut);
	split_sg(asg, assoc, assoclen ? assoclen : 1, acut);
	aead_request_set_tfm(req, tfm);
	aead_request_set_callback(req, 0, nullptr, nullptr);
	aead_request_set_crypt(req, sg, sg, cryptlen, iv);
	aead_request_set_assoc(req, asg, assoclen);
	return enc ? crypto_aead_encrypt(req) : crypto_aead_decrypt(req);
}

crypto_aead *keyed(const char *name, const char *keyhex, unsigned authsize)
{
	crypto_aead *tfm = crypto_alloc_aead(name, 0, 0);
	if (IS_ERR(tfm))
		return tfm;
	/* a key at an odd address reaches the cipher aligned, with the same bytes */
	alignas(4) u8 key[40];
	unsigned keylen = unhex(keyhex, key + 1);
	if (crypto_aead_setkey(tfm, key + 1, keylen) || crypto_aead_setauthsize(tfm, authsize)) {
		crypto_free_aead(tfm);
		return static_cast<crypto_aead *>(ERR_PTR(-EINVAL));
	}
	return tfm;
}

} // namespace

KTEST(crypto_ccm, published_vectors_both_ways_at_every_split)
{
	for (const ccm_case &c : cases) {
		crypto_aead *tfm = keyed("ccm(aes)", c.key, c.authsize);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		u8 assoc[32], plain[32];
		unsigned alen = unhex(c.assoc, assoc), plen = unhex(c.plain, plain);
		for (unsigned cut = 0; cut <= plen + c.authsize; cut++) {
			unsigned acut = cut % (alen + 1);
			memcpy(big, plain, plen);
			ccm_iv(c.nonce);
			KT_EXPECT_EQ(run(tfm, big, plen, assoc, alen, ivbuf, true, cut, acut), 0);
			KT_EXPECT_STREQ(tohex(big, plen + c.authsize), c.out);
			ccm_iv(c.nonce);
			KT_EXPECT_EQ(run(tfm, big, plen + c.authsize, assoc, alen, ivbuf, false, cut, acut), 0);
			KT_EXPECT_MEMEQ(big, plain, plen);
		}
		/* any flipped bit of the tag, payload or associated data is refused */
		unhex(c.out, big);
		const unsigned bits[] = { 0, 8 * plen - 1, 8 * (plen + c.authsize) - 1 };
		for (unsigned bit : bits) {
			unhex(c.out, big);
			big[bit / 8] ^= u8(1 << (bit % 8));
			ccm_iv(c.nonce);
			KT_EXPECT_EQ(run(tfm, big, plen + c.authsize, assoc, alen, ivbuf, false), -EBADMSG);
		}
		unhex(c.out, big);
		assoc[0] ^= 1;
		ccm_iv(c.nonce);
		KT_EXPECT_EQ(run(tfm, big, plen + c.authsize, assoc, alen, ivbuf, false), -EBADMSG);
		crypto_free_aead(tfm);
	}
}

KTEST(crypto_ccm, length_fields_at_their_limits)
{
	crypto_aead *tfm = keyed("ccm(aes)", "000102030405060708090a0b0c0d0e0f", 16);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	/* associated data of 65279 bytes takes two length bytes, 65280 the six-byte form */
	struct {
		unsigned alen;
		const char *tag;
	} adata[] = { { 65279, "91b7d0c4b162423239d620527b9c6d43" }, { 65280, "a35f7001449d26fc3423fbfcea319fd7" } };
	memset(aad, 'a', sizeof(aad));
	for (auto &a : adata) {
		memset(big, 'x', 100);
		memset(ivbuf, 0, 16);
		ivbuf[0] = 2; /* a 12-byte nonce of zeros */
		KT_EXPECT_EQ(run(tfm, big, 100, aad, a.alen, ivbuf, true, 50, 40000), 0);
		KT_EXPECT_STREQ(tohex(big + 100, 16), a.tag);
	}
	/* SP 800-38C C.4: 65536 bytes of associated data (00 to ff over and over), a 13-byte nonce, a 14-byte tag */
	static const char C4_PLAIN[] = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
	crypto_aead *c4 = keyed("ccm(aes)", "404142434445464748494a4b4c4d4e4f", 14);
	KT_ASSERT_FALSE(IS_ERR(c4));
	for (unsigned i = 0; i < 65536; i++)
		aad[i] = u8(i);
	unhex(C4_PLAIN, big);
	ccm_iv("101112131415161718191a1b1c");
	KT_EXPECT_EQ(run(c4, big, 32, aad, 65536, ivbuf, true, 7, 30001), 0);
	KT_EXPECT_STREQ(tohex(big, 46), "69915dad1e84c6376a68c2967e4dab615ae0fd1faec44cc484828529463ccf72"
					"b4ac6bec93e8598e7f0dadbcea5b");
	ccm_iv("101112131415161718191a1b1c");
	KT_EXPECT_EQ(run(c4, big, 46, aad, 65536, ivbuf, false), 0);
	KT_EXPECT_STREQ(tohex(big, 32), C4_PLAIN);
	crypto_free_aead(c4);
	/* with L = 2 a payload of 65535 bytes fits, 65536 does not */
	memset(ivbuf, 0, 16);
	ivbuf[0] = 1;
	KT_EXPECT_EQ(run(tfm, big, 65535, aad, 0, ivbuf, true), 0);
	memset(ivbuf, 0, 16);
	ivbuf[0] = 1;
	KT_EXPECT_EQ(run(tfm, big, 65536, aad, 0, ivbuf, true), -EOVERFLOW);
	/* a malformed IV, a ciphertext shorter than its tag */
	ivbuf[0] = 0;
	KT_EXPECT_EQ(run(tfm, big, 16, aad, 0, ivbuf, true), -EINVAL);
	ivbuf[0] = 8;
	KT_EXPECT_EQ(run(tfm, big, 16, aad, 0, ivbuf, true), -EINVAL);
	ivbuf[0] = 3;
	KT_EXPECT_EQ(run(tfm, big, 15, aad, 0, ivbuf, false), -EINVAL);
	crypto_free_aead(tfm);
}

KTEST(crypto_ccm, instances_by_name)
{
	struct {
		const char *name, *alg_name, *driver;
		u32 flags;
		int priority;
	} names[] = {
		{ "ccm(aes)", "ccm(aes)", "ccm_base(ctr(aes-generic),aes-generic)", CRYPTO_ALG_TYPE_AEAD, 200 },
		{ "ccm_base(ctr(aes),aes)", "ccm_base(ctr(aes),aes)", "ccm_base(ctr(aes-generic),aes-generic)",
		  CRYPTO_ALG_TYPE_AEAD, 200 },
		{ "rfc4309(ccm(aes))", "rfc4309(ccm(aes))", "rfc4309(ccm_base(ctr(aes-generic),aes-generic))",
		  CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV, 200 },
		{ "seqiv(rfc4309(ccm(aes)))", "seqiv(rfc4309(ccm(aes)))",
		  "seqiv(rfc4309(ccm_base(ctr(aes-generic),aes-generic)))", CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV, 200 },
	};
	for (auto &n : names) {
		crypto_aead *tfm = crypto_alloc_aead(n.name, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		crypto_alg *alg = tfm->__crt_alg;
		KT_EXPECT_STREQ(alg->cra_name, n.alg_name);
		KT_EXPECT_STREQ(alg->cra_driver_name, n.driver);
		KT_EXPECT_EQ(alg->cra_flags & (CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV), n.flags);
		KT_EXPECT_EQ(alg->cra_priority, n.priority);
		crypto_free_aead(tfm);
	}
	/* refused: a cipher of 8-byte blocks, a counter mode that is not one */
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_aead("ccm(des)", 0, 0)), long(-ENOENT));
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_aead("ccm_base(ecb(aes),aes)", 0, 0)), long(-ENOENT));
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_aead("rfc4309(ecb(aes))", 0, 0)), long(-ENOENT));

	/* ccm(aes) makes no IVs itself; authentication sizes */
	crypto_aead *ccm = crypto_alloc_aead("ccm(aes)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(ccm));
	auto *greq = reinterpret_cast<aead_givcrypt_request *>(reqmem);
	aead_givcrypt_set_tfm(greq, ccm);
	KT_EXPECT_EQ(crypto_aead_givencrypt(greq), -ENOSYS);
	static const unsigned bad_ccm[] = { 5, 17, 2, 0 };
	for (unsigned a : bad_ccm)
		KT_EXPECT_EQ(crypto_aead_setauthsize(ccm, a), -EINVAL);
	KT_EXPECT_EQ(crypto_aead_authsize(ccm), 16u);
	KT_EXPECT_EQ(crypto_aead_setauthsize(ccm, 4), 0);
	crypto_free_aead(ccm);
	crypto_aead *esp = crypto_alloc_aead("rfc4309(ccm(aes))", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(esp));
	KT_EXPECT_EQ(crypto_aead_ivsize(esp), 8u);
	static const unsigned bad_esp[] = { 4, 6, 10, 14 };
	for (unsigned a : bad_esp)
		KT_EXPECT_EQ(crypto_aead_setauthsize(esp, a), -EINVAL);
	KT_EXPECT_EQ(crypto_aead_setauthsize(esp, 12), 0);
	KT_EXPECT_EQ(crypto_aead_authsize(esp), 12u);
	u8 shortkey[2] = {};
	KT_EXPECT_EQ(crypto_aead_setkey(esp, shortkey, 2), -EINVAL);
	crypto_free_aead(esp);
}

/*
 * Both AEAD types' /proc/crypto lines and report records: ccm makes no IVs,
 * rfc4309 names seqiv, which wraps it; all are asynchronous as the default
 * wrapper of ctr(aes) under them is.
 */
KTEST(crypto_ccm, listing_and_report_of_each_aead_type)
{
	crypto_aead *esp = crypto_alloc_aead("rfc4309(ccm(aes))", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(esp));
	struct {
		const char *name;
		u32 type, mask;
		const char *lines, *kind, *geniv;
		u32 nums[3]; /* blocksize, maxauthsize, ivsize */
	} cases[] = {
		{ "ccm(aes)", CRYPTO_ALG_TYPE_AEAD, CRYPTO_ALG_TYPE_MASK,
		  "type         : aead\nasync        : yes\nblocksize    : 1\nivsize       : 16\n"
		  "maxauthsize  : 16\ngeniv        : <built-in>\n\n",
		  "aead", "<built-in>", { 1, 16, 16 } },
		{ "rfc4309(ccm(aes))", CRYPTO_ALG_TYPE_AEAD, CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV,
		  "type         : nivaead\nasync        : yes\nblocksize    : 1\nivsize       : 8\n"
		  "maxauthsize  : 16\ngeniv        : seqiv\n\n",
		  "nivaead", "seqiv", { 1, 16, 8 } },
		{ "rfc4309(ccm(aes))", CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV, CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV,
		  "type         : aead\nasync        : yes\nblocksize    : 1\nivsize       : 8\n"
		  "maxauthsize  : 16\ngeniv        : seqiv\n\n",
		  "aead", "seqiv", { 1, 16, 8 } },
	};
	for (auto &c : cases) {
		crypto_alg *alg = crypto_alg_mod_lookup(c.name, c.type, c.mask);
		KT_ASSERT_FALSE(IS_ERR(alg));
		KT_EXPECT_STREQ(strstr(show(alg), "type"), c.lines);
		static u8 out[160];
		memset(out, 0xee, sizeof(out));
		crypto_report r = { out, 0, sizeof(out) };
		KT_EXPECT_EQ(alg->cra_type->report(&r, alg), 0);
		KT_EXPECT_EQ(r.len, 144u);
		static const u8 head[4] = { 144, 0, 5, 0 };
		KT_EXPECT_MEMEQ(out, head, 4);
		KT_EXPECT_STREQ(reinterpret_cast<char *>(out + 4), c.kind);
		KT_EXPECT_EQ(out[4 + 63], 0);
		KT_EXPECT_STREQ(reinterpret_cast<char *>(out + 4 + 64), c.geniv);
		KT_EXPECT_EQ(out[4 + 127], 0);
		KT_EXPECT_MEMEQ(out + 4 + 128, c.nums, 12);
		crypto_report small = { out, 0, 143 };
		KT_EXPECT_EQ(alg->cra_type->report(&small, alg), -EMSGSIZE);
		crypto_mod_put(alg);
	}
	crypto_free_aead(esp);
}

KTEST(crypto_ccm, esp_form_with_given_and_generated_ivs)
{
	kt_irqs_on irqs;
	/* key: the AES key and the 3-byte salt */
	crypto_aead *tfm = keyed("rfc4309(ccm(aes))", "000102030405060708090a0b0c0d0e0fa1a2a3", 16);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	static const char PAYLOAD[] = "hello rfc4309 esp payload!";
	const unsigned len = sizeof(PAYLOAD) - 1;
	u8 assoc[8], iv[8];
	unhex("deadbeef00000001", assoc);
	unhex("0001020304050607", iv);
	memcpy(big, PAYLOAD, len);
	KT_EXPECT_EQ(run(tfm, big, len, assoc, 8, iv, true, 11, 3), 0);
	KT_EXPECT_STREQ(tohex(big, len + 16),
			"5441c4144b5c335aae62a49bc3503b6639d192b61018d7c80ff4eb6753cefa1e92e1bc06061c2765a99d");
	KT_EXPECT_EQ(run(tfm, big, len + 16, assoc, 8, iv, false), 0);
	KT_EXPECT_MEMEQ(big, PAYLOAD, len);

	/* the wrapper picks the IV from the sequence number; the data decrypts with it */
	auto *greq = static_cast<aead_givcrypt_request *>(aead_givcrypt_alloc(tfm, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(greq);
	static scatterlist sg[1], asg[1];
	memcpy(big, PAYLOAD, len);
	scatterwalk_set_buf(sg, big, len + 16);
	sg_mark_end(sg);
	scatterwalk_set_buf(asg, assoc, 8);
	sg_mark_end(asg);
	u8 giv[8], giv2[8], ivspace[8];
	aead_request_set_callback(&greq->areq, 0, nullptr, nullptr);
	aead_request_set_crypt(&greq->areq, sg, sg, len, ivspace);
	aead_request_set_assoc(&greq->areq, asg, 8);
	aead_givcrypt_set_giv(greq, giv, 1);
	KT_ASSERT_EQ(crypto_aead_givencrypt(greq), 0);
	KT_EXPECT_EQ(run(tfm, big, len + 16, assoc, 8, giv, false), 0);
	KT_EXPECT_MEMEQ(big, PAYLOAD, len);
	/* the whole 64-bit sequence number goes into the 8-byte IV */
	memcpy(big, PAYLOAD, len);
	aead_givcrypt_set_giv(greq, giv2, 0x8000000000000001ull);
	KT_ASSERT_EQ(crypto_aead_givencrypt(greq), 0);
	crypto_xor(giv2, giv, 8);
	KT_EXPECT_STREQ(tohex(giv2, 8), "8000000000000000");
	aead_givcrypt_free(greq);
	crypto_free_aead(tfm);
}

KTEST(crypto_ccm, a_better_cipher_removes_the_chain_built_on_the_old_one)
{
	crypto_aead *tfm = keyed("ccm(aes)", cases[0].key, 4);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	/* references kept, so that the removed records stay to be looked at */
	crypto_alg *old_ccm = crypto_mod_get(tfm->__crt_alg);
	KT_EXPECT_STREQ(old_ccm->cra_driver_name, "ccm_base(ctr(aes-generic),aes-generic)");
	crypto_free_aead(tfm);
	crypto_alg *wrapper = crypto_alg_mod_lookup("ctr(aes)", CRYPTO_ALG_TYPE_GIVCIPHER, CRYPTO_ALG_TYPE_MASK);
	KT_ASSERT_FALSE(IS_ERR(wrapper));

	/* aes-generic's operations under another driver name and a higher priority */
	static crypto_alg better;
	crypto_alg *aes = crypto_alg_mod_lookup("aes-generic", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(aes));
	better = {};
	better.cra_flags = CRYPTO_ALG_TYPE_CIPHER;
	better.cra_blocksize = 16;
	better.cra_ctxsize = aes->cra_ctxsize;
	better.cra_alignmask = aes->cra_alignmask;
	better.cra_priority = 300;
	better.cra_u.cipher = aes->cra_u.cipher;
	strlcpy(better.cra_name, "aes", sizeof(better.cra_name));
	strlcpy(better.cra_driver_name, "kt-aes", sizeof(better.cra_driver_name));
	crypto_mod_put(aes);
	/* registered: the ccm instance, the generator wrapper and the mode under it are gone */
	KT_ASSERT_EQ(crypto_register_alg(&better), 0);
	KT_EXPECT_TRUE(old_ccm->cra_flags & CRYPTO_ALG_DEAD);
	KT_EXPECT_TRUE(wrapper->cra_flags & CRYPTO_ALG_DEAD);
	KT_EXPECT_TRUE(list_empty(&aes->cra_users));
	KT_EXPECT_EQ(old_ccm->cra_refcnt, 1);
	crypto_mod_put(old_ccm);
	crypto_mod_put(wrapper);

	tfm = keyed("ccm(aes)", cases[0].key, 4);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_STREQ(tfm->__crt_alg->cra_driver_name, "ccm_base(ctr(kt-aes),kt-aes)");
	KT_EXPECT_EQ(tfm->__crt_alg->cra_priority, 600);
	u8 assoc[8], plain[4];
	unhex(cases[0].assoc, assoc);
	unhex(cases[0].plain, plain);
	memcpy(big, plain, 4);
	ccm_iv(cases[0].nonce);
	KT_EXPECT_EQ(run(tfm, big, 4, assoc, 8, ivbuf, true), 0);
	KT_EXPECT_STREQ(tohex(big, 8), cases[0].out);
	crypto_free_aead(tfm);
}
