/* The work the crypto benchmarks time, hosted and on the emulator: rounds over one 4 KB buffer. */
#pragma once

#include <qarno/errno.h>
#include <qarno/hash.h>
#include <qarno/scatterwalk.h>

namespace crypto_bench {

constexpr unsigned BUF = 4096;
alignas(4096) inline u8 data[BUF];

inline bool sha256_rounds(unsigned rounds)
{
	crypto_shash *tfm = crypto_alloc_shash("sha256", 0, 0);
	if (IS_ERR(tfm))
		return false;
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	desc->flags = 0;
	u8 out[32];
	for (unsigned i = 0; i < rounds; i++)
		crypto_shash_digest(desc, data, BUF, out);
	crypto_free_shash(tfm);
	return true;
}

/* rounds of name over the buffer in place, under key (an IV of zeros where the mode takes one) */
inline bool blkcipher_rounds(const char *name, const u8 *key, unsigned keylen, unsigned rounds)
{
	crypto_blkcipher *tfm = crypto_alloc_blkcipher(name, 0, 0);
	if (IS_ERR(tfm))
		return false;
	u8 iv[16] = {};
	bool ok = !crypto_blkcipher_setkey(tfm, key, keylen);
	scatterlist sg;
	sg_init_one(&sg, data, BUF);
	blkcipher_desc desc = { tfm, iv, 0 };
	for (unsigned i = 0; ok && i < rounds; i++)
		ok = !crypto_blkcipher_encrypt_iv(&desc, &sg, &sg, BUF);
	crypto_free_blkcipher(tfm);
	return ok;
}

inline bool aes128_ctr_rounds(unsigned rounds)
{
	static const u8 key[16] = {};
	return blkcipher_rounds("ctr(aes)", key, 16, rounds);
}

/* Keys of distinct, non-weak parts, so no shortcut of a degenerate key is timed. */
inline const u8 des3_key[24] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
				 0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23 };

inline bool des_ecb_rounds(unsigned rounds) { return blkcipher_rounds("ecb(des)", des3_key, 8, rounds); }
inline bool des3_ede_ecb_rounds(unsigned rounds) { return blkcipher_rounds("ecb(des3_ede)", des3_key, 24, rounds); }

} // namespace crypto_bench
