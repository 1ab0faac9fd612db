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

inline bool aes128_ctr_rounds(unsigned rounds)
{
	crypto_blkcipher *tfm = crypto_alloc_blkcipher("ctr(aes)", 0, 0);
	if (IS_ERR(tfm))
		return false;
	u8 key[16] = {}, iv[16] = {};
	bool ok = !crypto_blkcipher_setkey(tfm, key, 16);
	scatterlist sg;
	sg_init_one(&sg, data, BUF);
	blkcipher_desc desc = { tfm, iv, 0 };
	for (unsigned i = 0; ok && i < rounds; i++)
		ok = !crypto_blkcipher_encrypt_iv(&desc, &sg, &sg, BUF);
	crypto_free_blkcipher(tfm);
	return ok;
}

} // namespace crypto_bench
