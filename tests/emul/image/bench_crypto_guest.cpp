/*
 * SHA-256 and AES-128-CTR over 4 KB buffers on the emulated processor, in
 * guest instructions per byte (the emulator runs 8 ns of virtual time per
 * instruction, so the Count register gives the instructions). Printed, never judged.
 */
#include <qarno/errno.h>
#include <qarno/hash.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/scatterwalk.h>
#include <asm/mipsregs.h>
#include <asm/time.h>

namespace {

constexpr unsigned BUF = 4096, ROUNDS = 64;
alignas(4096) u8 data[BUF];

/* Hundredths of a guest instruction per byte over count_delta ticks of the Count register. */
void print_per_byte(const char *what, u32 count_delta)
{
	u64 ns = div_u64((u64)count_delta * 1000000000u, mips_hpt_frequency);
	u64 centi = div_u64(ns * 100 / 8, ROUNDS * BUF);
	printk(KERN_DEFAULT "bench: %s: %u.%02u guest instructions per byte\n", what, (u32)(centi / 100),
	       (u32)(centi % 100));
}

} // namespace

KTEST(bench_guest, sha256_over_4k_buffers)
{
	crypto_shash *tfm = crypto_alloc_shash("sha256", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	desc->flags = 0;
	u8 out[32];
	u32 start = read_c0_count();
	for (unsigned i = 0; i < ROUNDS; i++)
		crypto_shash_digest(desc, data, BUF, out);
	print_per_byte("sha256 over 4 KB buffers", read_c0_count() - start);
	crypto_free_shash(tfm);
}

KTEST(bench_guest, aes128_ctr_over_4k_buffers)
{
	crypto_blkcipher *tfm = crypto_alloc_blkcipher("ctr(aes)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	u8 key[16] = {}, iv[16] = {};
	KT_ASSERT_EQ(crypto_blkcipher_setkey(tfm, key, 16), 0);
	scatterlist sg;
	sg_init_one(&sg, data, BUF);
	blkcipher_desc desc = { tfm, iv, 0 };
	u32 start = read_c0_count();
	for (unsigned i = 0; i < ROUNDS; i++)
		crypto_blkcipher_encrypt_iv(&desc, &sg, &sg, BUF);
	print_per_byte("aes-128-ctr over 4 KB buffers", read_c0_count() - start);
	crypto_free_blkcipher(tfm);
}
