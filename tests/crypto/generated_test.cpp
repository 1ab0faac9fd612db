/*
 * The build-time vectors (tests/vectors/crypto-vectors, answers by the host's
 * openssl): every one through scatter lists split at every offset, from
 * aligned and odd addresses, by the synchronous and asynchronous paths.
 */
#include <qarno/crypto_ahash.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>

#include "generated_vectors.h"
#include "vectors.h"

using namespace crypto_test;

namespace {

// Each run places its data up to 3 bytes past the aligned start, and digests and IVs up to 1 byte
// past theirs; the 8 spare bytes leave room for that. Nothing checks lengths here, so a vector's
// data plus its shift must fit in buf.
alignas(16) u8 buf[1024 + 8];
alignas(16) u8 out[64 + 8];
alignas(16) u8 iv[16 + 8];
// Holds the request and, behind it, the transform's own per-request state. One area serves all
// requests because each is finished with before the next is set up.
alignas(16) u8 reqmem[512];

/* The number of (cut, shift) runs whose answer differs from openssl's. */
unsigned hash_mismatches(const generated_vector &v)
{
	crypto_ahash *tfm = crypto_alloc_ahash(v.alg, 0, 0);
	// A transform that can't be had or keyed gives ~0u, which is nonzero and so fails the vector
	// like a wrong answer.
	if (IS_ERR(tfm))
		return ~0u;
	if (v.keylen && crypto_ahash_setkey(tfm, reinterpret_cast<const u8 *>(v.key), v.keylen))
		return ~0u;
	unsigned bad = 0;
	// Both ends are included, so an empty vector still gets one run. Cut 5, for example, puts the
	// data at buf + 1 and the digest at out + 1.
	for (unsigned cut = 0; cut <= v.len; cut++) {
		unsigned shift = cut & 3;
		memcpy(buf + shift, v.data, v.len);
		scatterlist sg[2];
		split_sg(sg, buf + shift, v.len ? v.len : 0, cut);
		auto *req = reinterpret_cast<ahash_request *>(reqmem);
		ahash_request_set_tfm(req, tfm);
		ahash_request_set_callback(req, 0, nullptr, nullptr);
		ahash_request_set_crypt(req, sg, out + (cut & 1), v.len);
		if (crypto_ahash_digest(req) || memcmp(out + (cut & 1), v.expect, v.expectlen))
			bad++;
	}
	crypto_free_ahash(tfm);
	return bad;
}

// A vector of 20 bytes makes 21 synchronous runs and one asynchronous, so at most 22 can differ.
unsigned ctr_mismatches(const generated_vector &v)
{
	crypto_blkcipher *tfm = crypto_alloc_blkcipher(v.alg, 0, 0);
	if (IS_ERR(tfm) || crypto_blkcipher_setkey(tfm, reinterpret_cast<const u8 *>(v.key), v.keylen))
		return ~0u;
	unsigned bad = 0;
	for (unsigned cut = 0; cut <= v.len; cut++) {
		unsigned shift = cut & 3;
		// Encryption is in place and may advance the IV, so both are loaded afresh for each cut.
		memcpy(buf + shift, v.data, v.len);
		memcpy(iv + (cut & 1), v.iv, 16);
		scatterlist sg[2];
		split_sg(sg, buf + shift, v.len, cut);
		blkcipher_desc desc = { tfm, iv + (cut & 1), 0 };
		if (crypto_blkcipher_encrypt_iv(&desc, sg, sg, v.len) || memcmp(buf + shift, v.expect, v.len))
			bad++;
	}
	crypto_free_blkcipher(tfm);
	/* and once through a request of the asynchronous interface */
	crypto_ablkcipher *async = crypto_alloc_ablkcipher(v.alg, 0, 0);
	if (IS_ERR(async) || crypto_ablkcipher_setkey(async, reinterpret_cast<const u8 *>(v.key), v.keylen))
		return ~0u;
	memcpy(buf, v.data, v.len);
	memcpy(iv, v.iv, 16);
	scatterlist sg[2];
	split_sg(sg, buf, v.len, v.len / 2);
	auto *req = reinterpret_cast<ablkcipher_request *>(reqmem);
	ablkcipher_request_set_tfm(req, async);
	// With no callback, the return value must be the final one: -EINPROGRESS would count as a
	// mismatch.
	ablkcipher_request_set_callback(req, 0, nullptr, nullptr);
	ablkcipher_request_set_crypt(req, sg, sg, v.len, iv);
	if (crypto_ablkcipher_encrypt(req) || memcmp(buf, v.expect, v.len))
		bad++;
	crypto_free_ablkcipher(async);
	return bad;
}

} // namespace

KTEST(crypto_generated, openssl_answers_at_every_split)
{
	KT_ASSERT_GT(generated_vector_count, 0u);
	unsigned kinds[3] = {};
	for (unsigned i = 0; i < generated_vector_count; i++) {
		const generated_vector &v = generated_vectors[i];
		bool ctr = !strcmp(v.alg, "ctr(aes)");
		// Slot 0 counts unkeyed hashes, 1 keyed hashes, 2 counter mode.
		kinds[ctr ? 2 : v.keylen ? 1 : 0]++;
		unsigned bad = ctr ? ctr_mismatches(v) : hash_mismatches(v);
		if (bad) {
			pr_err("generated vector %u (%s, %u bytes): %u runs differ\n", i, v.alg, v.len, bad);
			KT_EXPECT_EQ(bad, 0u);
		}
	}
	// A generated set lacking one of the three kinds fails instead of passing untested.
	for (unsigned k : kinds)
		KT_EXPECT_GT(k, 0u);
}
