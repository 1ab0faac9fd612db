/*
 * SHA-256, AES-CTR, DES and 3DES-EDE (ECB) over 4 KB buffers in the hosted build, in bytes per
 * host CPU second: printed beside the test output, never judged
 * (scripts/crypto-speed sets them beside the host's openssl).
 */
#include <qarno/ktest.h>
#include "sim/host.h"
#include "tests/ktest/bench_rate.h"
#include "bench_ops.h"

using namespace crypto_bench;

constexpr unsigned ROUNDS = 2048;

KTEST(bench_crypto, sha256_over_4k_buffers)
{
	u64 start = host::cpu_ns(host::RUSAGE_SELF);
	KT_EXPECT_TRUE(sha256_rounds(ROUNDS));
	bench_print_rate("sha256 bytes over 4 KB buffers", u64(ROUNDS) * BUF, host::cpu_ns(host::RUSAGE_SELF) - start);
}

KTEST(bench_crypto, aes128_ctr_over_4k_buffers)
{
	u64 start = host::cpu_ns(host::RUSAGE_SELF);
	KT_EXPECT_TRUE(aes128_ctr_rounds(ROUNDS));
	bench_print_rate("aes-128-ctr bytes over 4 KB buffers", u64(ROUNDS) * BUF,
			 host::cpu_ns(host::RUSAGE_SELF) - start);
}

/* DES is slower by far: fewer rounds keep the run short. */
constexpr unsigned DES_ROUNDS = 256;

KTEST(bench_crypto, des_ecb_over_4k_buffers)
{
	u64 start = host::cpu_ns(host::RUSAGE_SELF);
	KT_EXPECT_TRUE(des_ecb_rounds(DES_ROUNDS));
	bench_print_rate("des-ecb bytes over 4 KB buffers", u64(DES_ROUNDS) * BUF, host::cpu_ns(host::RUSAGE_SELF) - start);
}

KTEST(bench_crypto, des3_ede_ecb_over_4k_buffers)
{
	u64 start = host::cpu_ns(host::RUSAGE_SELF);
	KT_EXPECT_TRUE(des3_ede_ecb_rounds(DES_ROUNDS));
	bench_print_rate("des-ede3-ecb bytes over 4 KB buffers", u64(DES_ROUNDS) * BUF,
			 host::cpu_ns(host::RUSAGE_SELF) - start);
}
