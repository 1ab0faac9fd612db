/*
 * SHA-256 and AES-CTR over 4 KB buffers in the hosted build, in bytes per
 * host CPU second: printed beside the test output, never judged
 * (scripts/crypto-speed sets them beside the host's openssl).
 */
#include <qarno/errno.h>
#include <qarno/hash.h>
#include <qarno/ktest.h>
#include <qarno/scatterwalk.h>
#include <asm/page.h>
#include "sim/host.h"
#include "tests/ktest/bench_rate.h"

namespace {

constexpr unsigned BUF = 4096, ROUNDS = 2048;
alignas(4096) u8 data[BUF];

} // namespace

KTEST(bench_crypto, sha256_over_4k_buffers)
{
	crypto_shash *tfm = crypto_alloc_shash("sha256", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	desc->flags = 0;
	u8 out[32];
	u64 start = host::cpu_ns(host::RUSAGE_SELF);
	for (unsigned i = 0; i < ROUNDS; i++)
		crypto_shash_digest(desc, data, BUF, out);
	u64 ns = host::cpu_ns(host::RUSAGE_SELF) - start;
	bench_print_rate("sha256 bytes over 4 KB buffers", u64(ROUNDS) * BUF, ns);
	crypto_free_shash(tfm);
}

KTEST(bench_crypto, aes128_ctr_over_4k_buffers)
{
	crypto_blkcipher *tfm = crypto_alloc_blkcipher("ctr(aes)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	u8 key[16] = {}, iv[16] = {};
	KT_ASSERT_EQ(crypto_blkcipher_setkey(tfm, key, 16), 0);
	scatterlist sg;
	sg_init_one(&sg, data, BUF);
	blkcipher_desc desc = { tfm, iv, 0 };
	u64 start = host::cpu_ns(host::RUSAGE_SELF);
	for (unsigned i = 0; i < ROUNDS; i++)
		crypto_blkcipher_encrypt_iv(&desc, &sg, &sg, BUF);
	u64 ns = host::cpu_ns(host::RUSAGE_SELF) - start;
	bench_print_rate("aes-128-ctr bytes over 4 KB buffers", u64(ROUNDS) * BUF, ns);
	crypto_free_blkcipher(tfm);
}
