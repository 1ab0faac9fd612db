/* The compiler's 64-bit division and shift helpers and population count against its own constant folding. */
#include <qarno/ktest.h>
#include <qarno/printk.h>

namespace {

struct div_case {
	s64 n, d;
	s64 q, r;   /* folded by the compiler: no helper involved */
	u64 uq, ur;
};

constexpr div_case make(s64 n, s64 d) { return { n, d, n / d, n % d, (u64)n / (u64)d, (u64)n % (u64)d }; }

constexpr div_case cases[] = {
	make(0, 1), make(1, 1), make(7, 2), make(-7, 2), make(7, -2), make(-7, -2),
	make(0x7fffffffffffffffll, 1), make(0x7fffffffffffffffll, 0x7fffffffffffffffll),
	make(1000000000000ll, 1000), make(1ll << 32, 3), make((1ll << 62) + 12345, 0x100000001ll),
	make(-9223372036854775807ll, 10), make(123456789012345ll, 987654321ll), make(5, 123456789012345ll),
};

} // namespace

KTEST(arch_libgcc, division_matches_constant_folding)
{
	for (const div_case &c : cases) {
		volatile s64 n = c.n, d = c.d;
		volatile u64 un = (u64)c.n, ud = (u64)c.d;
		KT_EXPECT_EQ(n / d, c.q);
		KT_EXPECT_EQ(n % d, c.r);
		KT_EXPECT_EQ(un / ud, c.uq);
		KT_EXPECT_EQ(un % ud, c.ur);
	}
}

extern "C" {
s64 __ashldi3(s64 v, int count);
u64 __lshrdi3(u64 v, int count);
s64 __ashrdi3(s64 v, int count);
int __popcountsi2(unsigned int x);
}

namespace {

struct shift_case {
	u64 v;
	int count;
	u64 left, right; /* folded by the compiler */
	s64 arith;
};

constexpr shift_case shift(u64 v, int count) { return { v, count, v << count, v >> count, (s64)v >> count }; }

constexpr shift_case shifts[] = {
	shift(0x8000000000000001ull, 0), shift(0x8000000000000001ull, 1), shift(0x0123456789abcdefull, 4),
	shift(0x0123456789abcdefull, 31), shift(0x0123456789abcdefull, 32), shift(0x0123456789abcdefull, 33),
	shift(0xfedcba9876543210ull, 8), shift(0xfedcba9876543210ull, 32), shift(0xfedcba9876543210ull, 45),
	shift(0xfedcba9876543210ull, 63), shift(0x7fffffffffffffffull, 63), shift(~0ull, 62),
	shift(0x00000000ffffffffull, 16), shift(0xffffffff00000000ull, 16),
};

struct popcount_case {
	u32 x;
	int n; /* folded by the compiler */
};

constexpr popcount_case pop(u32 x) { return { x, __builtin_popcount(x) }; }

constexpr popcount_case popcounts[] = {
	pop(0), pop(1), pop(0x80000000u), pop(0xffffffffu), pop(0x55555555u), pop(0xaaaaaaa9u),
	pop(0x0f0f0f0fu), pop(0x12345678u), pop(0xfedcba98u), pop(0x7fffffffu),
};

} // namespace

/* Called by name and, through volatile operands, as the compiler calls them where it does. */
KTEST(arch_libgcc, shifts_match_constant_folding)
{
	for (const shift_case &c : shifts) {
		printk("case %016llx by %d\n", c.v, c.count);
		KT_EXPECT_EQ((u64)__ashldi3((s64)c.v, c.count), c.left);
		KT_EXPECT_EQ(__lshrdi3(c.v, c.count), c.right);
		KT_EXPECT_EQ(__ashrdi3((s64)c.v, c.count), c.arith);
		volatile u64 v = c.v;
		volatile int count = c.count;
		KT_EXPECT_EQ(v << count, c.left);
		KT_EXPECT_EQ(v >> count, c.right);
		KT_EXPECT_EQ((s64)v >> count, c.arith);
	}
}

KTEST(arch_libgcc, population_count_matches_constant_folding)
{
	for (const popcount_case &c : popcounts) {
		KT_EXPECT_EQ(__popcountsi2(c.x), c.n);
		volatile u32 x = c.x;
		KT_EXPECT_EQ(__builtin_popcount(x), c.n);
	}
}
