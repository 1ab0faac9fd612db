/*
 * How many stat64 calls of a cached three-component path the o32 entry
 * serves per second, in the hosted build: printed on standard error
 * beside the test output, never judged.
 */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "sim/host.h"
#include "tests/ktest/bench_rate.h"
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;

KTEST_AT(KT_STAGE_CMDLINE, bench_stat, stat64_of_a_cached_path_per_second)
{
	treet::tree t;
	files_up up;
	user u;
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	KT_ASSERT_EQ(t.mkdir("a/b"), 0);
	KT_ASSERT_EQ(t.create("a/b/f"), 0);
	constexpr u32 NR_STAT64 = 4213;
	constexpr int ROUNDS = 20000;
	u32 name = ustr("a/b/f");
	int ok = 0;
	u64 start = host::monotonic_ns();
	for (int i = 0; i < ROUNDS; i++)
		ok += call(NR_STAT64, name, ua(4096 + 64)) == 0;
	u64 ns = host::monotonic_ns() - start;
	KT_EXPECT_EQ(ok, ROUNDS);
	bench_print_rate("stat64 of a cached path", (u64)ROUNDS, ns);
}
