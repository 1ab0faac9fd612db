/*
 * SHA-256 and AES-CTR over 4 KB buffers in the hosted build, in bytes per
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
