/* The 64-bit division helpers against the compiler's own constant folding. */
#include <qarno/ktest.h>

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
