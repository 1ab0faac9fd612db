/*
 * The rules of the software IEEE 754 library that the host's arithmetic
 * cannot judge: this processor family's NaN encoding and default NaN,
 * flush to zero, the underflow trap's exact tiny results, the integer
 * limits and the members the emulator does not call. Run in both builds:
 * on the board the library is the MIPS compiler's code.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <asm/traps.h>
#include "arch/mips/fpu-emu/ieee754.h"

namespace {

/* The library's status word for one operation: the mode, optionally enables and flush to zero. */
struct csr_scope {
	u32 saved;
	explicit csr_scope(u32 v = 0) : saved(ieee754_csr()) { ieee754_csr() = v; }
	~csr_scope() { ieee754_csr() = saved; }
};

u32 lib_flags() { return (ieee754_csr() >> 2) & 0x1f; }

} // namespace

/*
 * NaNs in this family's encoding (top fraction bit set: signalling): a
 * signalling operand gives the default NaN and invalid; a quiet one passes
 * through, x before y. The host, with the opposite encoding and another
 * default NaN, cannot judge these.
 */
KTEST(arch_ieee754, nan_operands_follow_this_family_s_encoding)
{
	constexpr u32 SNAN = 0x7fc00000, QNAN = 0x7f800001, QNAN2 = 0xff800123, ONE = 0x3f800000;
	constexpr u64 DSNAN = 0x7ff8000000000000ull, DQNAN = 0x7ff0000000000001ull, DONE = 0x3ff0000000000000ull;
	static const struct {
		u32 (*fn)(u32, u32);
		u32 x, y, want, flags;
	} sp_cases[] = {
		{ ieee754sp_add, SNAN, ONE, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
		{ ieee754sp_add, ONE, QNAN, QNAN, 0 },
		{ ieee754sp_add, QNAN2, QNAN, QNAN2, 0 },
		{ ieee754sp_sub, ONE, QNAN2, QNAN2, 0 }, /* y keeps its sign */
		{ ieee754sp_mul, QNAN, SNAN, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
		{ ieee754sp_div, ONE, QNAN, QNAN, 0 },
		{ [](u32 x, u32) { return ieee754sp_sqrt(x); }, QNAN, 0, QNAN, 0 },
		{ [](u32 x, u32) { return ieee754sp_sqrt(x); }, SNAN, 0, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
		{ [](u32 x, u32) { return ieee754sp_neg(x); }, QNAN, 0, QNAN | 0x80000000u, 0 },
		{ [](u32 x, u32) { return ieee754sp_neg(x); }, SNAN, 0, IEEE754SP_INDEF | 0x80000000u, IEEE754_INVALID_OPERATION },
		{ [](u32 x, u32) { return ieee754sp_abs(x); }, SNAN | 0x80000000u, 0, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
		{ [](u32 x, u32) { return ieee754sp_nanxcpt(x, "t"); }, SNAN, 0, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
		{ [](u32 x, u32) { return ieee754sp_nanxcpt(x, "t"); }, 0x7fc00001, 0, 0x7f800001, IEEE754_INVALID_OPERATION },
		{ [](u32, u32) { return ieee754sp_fdp(DSNAN); }, 0, 0, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
		{ [](u32, u32) { return ieee754sp_fdp(0xfff0000020000000ull); }, 0, 0, 0xff800001, 0 },
		{ [](u32, u32) { return ieee754sp_fdp(DQNAN); }, 0, 0, IEEE754SP_INDEF, 0 }, /* no bits left */
		/* Invalid operations without a NaN operand: the default NaN. */
		{ ieee754sp_sub, 0x7f800000, 0x7f800000, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
		{ ieee754sp_div, 0, 0x80000000, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
		{ [](u32 x, u32) { return ieee754sp_sqrt(x); }, 0xbf800000, 0, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
	};
	for (const auto &c : sp_cases) {
		csr_scope s;
		KT_EXPECT_EQ(c.fn(c.x, c.y), c.want);
		KT_EXPECT_EQ(lib_flags(), c.flags);
	}
	static const struct {
		u64 (*fn)(u64, u64);
		u64 x, y, want;
		u32 flags;
	} dp_cases[] = {
		{ ieee754dp_add, DSNAN, DONE, IEEE754DP_INDEF, IEEE754_INVALID_OPERATION },
		{ ieee754dp_mul, DONE, DQNAN, DQNAN, 0 },
		{ [](u64, u64) { return ieee754dp_fsp(0x7f800001); }, 0, 0, 0x7ff0000020000000ull, 0 },
		{ [](u64, u64) { return ieee754dp_fsp(0x7fc00000); }, 0, 0, IEEE754DP_INDEF, IEEE754_INVALID_OPERATION },
		{ [](u64 x, u64) { return ieee754dp_sqrt(x); }, DSNAN, 0, IEEE754DP_INDEF, IEEE754_INVALID_OPERATION },
	};
	for (const auto &c : dp_cases) {
		csr_scope s;
		KT_EXPECT_EQ(c.fn(c.x, c.y), c.want);
		KT_EXPECT_EQ(lib_flags(), c.flags);
	}
	/* Compares: a quiet NaN is invalid only to a signalling predicate; unordered asks are true. */
	static const struct {
		int mask, sig, want;
		u32 flags;
	} cmp_cases[] = {
		{ IEEE754_CLT, 0, 0, 0 },
		{ IEEE754_CLT, 1, 0, IEEE754_INVALID_OPERATION },
		{ IEEE754_CUN | IEEE754_CEQ, 0, 1, 0 },
	};
	for (const auto &c : cmp_cases) {
		csr_scope s;
		KT_EXPECT_EQ(ieee754sp_cmp(QNAN, ONE, c.mask, c.sig), c.want);
		KT_EXPECT_EQ(lib_flags(), c.flags);
	}
	csr_scope s;
	KT_EXPECT_EQ(ieee754dp_cmp(DSNAN, DONE, IEEE754_CUN, 0), 1);
	KT_EXPECT_EQ(lib_flags(), (u32)IEEE754_INVALID_OPERATION);
}

/* The rules the host has no mode for: flush to zero, the underflow trap, integer limits, the odd members. */
KTEST(arch_ieee754, flush_to_zero_underflow_enable_and_integer_edges)
{
	constexpr u32 FS = IEEE754_FS, UNDER_ENABLED = IEEE754_UNDERFLOW << 7;
	static const struct {
		u32 csr;
		u32 (*fn)(u32, u32);
		u32 x, y, want, flags;
	} cases[] = {
		/* A flushed denormal operand is a zero, and inexact. */
		{ FS, ieee754sp_add, 0x00000005, 0x3f800000, 0x3f800000, IEEE754_INEXACT },
		/* A result below the normal range: zero, or the smallest normal away from zero toward its infinity. */
		{ FS | IEEE754_RN, ieee754sp_mul, 0x00800000, 0x3f000000, 0, IEEE754_UNDERFLOW | IEEE754_INEXACT },
		{ FS | IEEE754_RU, ieee754sp_mul, 0x00800000, 0x3f000000, 0x00800000, IEEE754_UNDERFLOW | IEEE754_INEXACT },
		{ FS | IEEE754_RU, ieee754sp_mul, 0x80800000, 0x3f000000, 0x80000000, IEEE754_UNDERFLOW | IEEE754_INEXACT },
		{ FS | IEEE754_RD, ieee754sp_mul, 0x80800000, 0x3f000000, 0x80800000, IEEE754_UNDERFLOW | IEEE754_INEXACT },
		/* An exact tiny result: no underflow unless its trap is enabled. */
		{ 0, ieee754sp_div, 0x00800000, 0x40000000, 0x00400000, 0 },
		{ UNDER_ENABLED, ieee754sp_div, 0x00800000, 0x40000000, 0x00400000, IEEE754_UNDERFLOW },
		/* 1.5 x 2^-74 times 2^-75: 3 x 2^-150, a tie rounded to even. */
		{ 0, ieee754sp_mul, 0x1ac00000, 0x1a000000, 0x00000002, IEEE754_UNDERFLOW | IEEE754_INEXACT },
		{ 0, [](u32 x, u32) { return (u32)ieee754sp_tint(x); }, 0xcf000000, 0, 0x80000000, 0 },
		{ 0, [](u32 x, u32) { return (u32)ieee754sp_tint(x); }, 0x4f000000, 0, 0x7fffffff, IEEE754_INVALID_OPERATION },
		{ IEEE754_RU, [](u32 x, u32) { return (u32)ieee754sp_tint(x); }, 0x40200000, 0, 3, IEEE754_INEXACT },
		{ 0, [](u32 x, u32) { return ieee754sp_tuns(x); }, 0x4f400000, 0, 0xc0000000, 0 },
		{ IEEE754_RU, [](u32, u32) { return ieee754sp_fdp(1); }, 0, 0, 0x00000001, /* the smallest double denormal */ IEEE754_UNDERFLOW | IEEE754_INEXACT },
		{ 0, [](u32 x, u32) { return ieee754sp_logb(x); }, 0, 0, 0xff800000, 0 },
		{ 0, [](u32 x, u32) { return ieee754sp_logb(x); }, 0x41000000, 0, 0x40400000, 0 },
		{ 0, [](u32 x, u32) { return ieee754sp_scalb(x, 3); }, 0x3fc00000, 0, 0x41400000, 0 },
		/* Scales past an int's range from the exponent: still an overflow, an underflow. */
		{ 0, [](u32 x, u32) { return ieee754sp_scalb(x, 0x7fffffff); }, 0x40000000, 0, 0x7f800000, IEEE754_OVERFLOW | IEEE754_INEXACT },
		{ IEEE754_RU, [](u32 x, u32) { return ieee754sp_scalb(x, (int)0x80000000); }, 0x3f000000, 0, 0x00000001, IEEE754_UNDERFLOW | IEEE754_INEXACT },
	};
	for (const auto &c : cases) {
		csr_scope s(c.csr);
		KT_EXPECT_EQ(c.fn(c.x, c.y), c.want);
		KT_EXPECT_EQ(lib_flags(), c.flags);
		if (ktest_current.failed) {
			printk(KERN_ERR "  case %d\n", (int)(&c - cases));
			return;
		}
	}
	csr_scope s;
	KT_EXPECT_EQ(ieee754dp_floor(0xc004000000000000ull), 0xc008000000000000ull); /* -2.5 -> -3 */
	KT_EXPECT_EQ(ieee754dp_ceil(0x4004000000000000ull), 0x4008000000000000ull);  /* 2.5 -> 3 */
	KT_EXPECT_EQ(ieee754dp_trunc(0xc004000000000000ull), 0xc000000000000000ull); /* -2.5 -> -2 */
	int k;
	KT_EXPECT_EQ(ieee754dp_frexp(0x4020000000000000ull, &k), 0x3fe0000000000000ull); /* 8 = 0.5 x 2^4 */
	KT_EXPECT_EQ(k, 4);
	KT_EXPECT_EQ(ieee754dp_tlong(0xc3e0000000000000ull), (s64)(1ull << 63));
	KT_EXPECT_EQ(ieee754dp_tlong(0x43e0000000000000ull), IEEE754DI_INDEF);
	KT_EXPECT_EQ(ieee754dp_flong((s64)(1ull << 63)), 0xc3e0000000000000ull);
}
