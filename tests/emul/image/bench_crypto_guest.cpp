/*
 * SHA-256, AES-128-CTR, DES and 3DES-EDE (ECB) over 4 KB buffers on the emulated processor, in
 * guest instructions per byte (the emulator runs 8 ns of virtual time per
 * instruction, so the Count register gives the instructions). Printed, never judged.
 */
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/crypto/bench_ops.h"

using namespace crypto_bench;

namespace {

constexpr unsigned ROUNDS = 64, DES_ROUNDS = 8;

/* Hundredths of a guest instruction per byte over count_delta ticks of the Count register. */
void print_per_byte(const char *what, u32 count_delta, unsigned rounds = ROUNDS)
{
	u64 ns = div_u64((u64)count_delta * 1000000000u, mips_hpt_frequency);
	u64 centi = div_u64(ns * 100 / 8, rounds * BUF);
	printk(KERN_DEFAULT "bench: %s: %u.%02u guest instructions per byte\n", what, (u32)(centi / 100),
	       (u32)(centi % 100));
}

} // namespace

KTEST(bench_guest, sha256_over_4k_buffers)
{
	u32 start = read_c0_count();
	KT_EXPECT_TRUE(sha256_rounds(ROUNDS));
	print_per_byte("sha256 over 4 KB buffers", read_c0_count() - start);
}

KTEST(bench_guest, aes128_ctr_over_4k_buffers)
{
	u32 start = read_c0_count();
	KT_EXPECT_TRUE(aes128_ctr_rounds(ROUNDS));
	print_per_byte("aes-128-ctr over 4 KB buffers", read_c0_count() - start);
}

KTEST(bench_guest, des_ecb_over_4k_buffers)
{
	u32 start = read_c0_count();
	KT_EXPECT_TRUE(des_ecb_rounds(DES_ROUNDS));
	print_per_byte("des-ecb over 4 KB buffers", read_c0_count() - start, DES_ROUNDS);
}

KTEST(bench_guest, des3_ede_ecb_over_4k_buffers)
{
	u32 start = read_c0_count();
	KT_EXPECT_TRUE(des3_ede_ecb_rounds(DES_ROUNDS));
	print_per_byte("des-ede3-ecb over 4 KB buffers", read_c0_count() - start, DES_ROUNDS);
}
