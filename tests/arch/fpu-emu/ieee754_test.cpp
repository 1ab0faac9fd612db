/*
 * The software IEEE 754 library against the host processor's own
 * arithmetic: generated operands of every class but NaN, in every
 * rounding mode, results and exception flags bit for bit. Where this
 * processor family's rules differ from the host's (the NaN encoding, the
 * default NaN, the integer result of an invalid conversion, flush to
 * zero, the underflow trap), a table holds the family's rules.
 * Hosted only: the host's arithmetic comes from its SSE unit.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <asm/traps.h>
#include "arch/mips/fpu-emu/ieee754.h"
#include "sim/sim.h"
#include "tests/arch/fpu-emu/host_fpu.h"
#include "tests/ktest/fuzz.h"

namespace {

using host_fpu::op;

/* The library's status word for one operation: the mode, optionally enables and flush to zero. */
struct csr_scope {
	u32 saved;
	explicit csr_scope(u32 v = 0) : saved(ieee754_csr()) { ieee754_csr() = v; }
	~csr_scope() { ieee754_csr() = saved; }
};

u32 lib_flags() { return (ieee754_csr() >> 2) & 0x1f; }
u32 lib_cause() { return (ieee754_csr() >> 12) & 0x3f; }

/* An operand of any class but NaN, weighted toward the edges: zeros, denormals, infinities, extremes. */
template <bool DBL> u64 operand(fuzz_rng &r)
{
	constexpr int W = DBL ? 52 : 23;
	constexpr u32 EXPMAX = DBL ? 0x7ff : 0xff, BIAS = DBL ? 1023 : 127;
	u64 frac = (DBL ? r.next64() : r.next()) & ((1ull << W) - 1);
	u64 sign = (u64)r.below(2) << (DBL ? 63 : 31);
	u32 e;
	switch (r.below(8)) {
	case 0: e = 0; break;                                 /* denormal */
	case 1: e = 0, frac = 0; break;                       /* zero */
	case 2: e = EXPMAX, frac = 0; break;                  /* infinity */
	case 3: e = BIAS - 2 + r.below(5); break;             /* near 1 */
	case 4: e = EXPMAX - 1 - r.below(3); break;           /* near the largest */
	case 5: e = 1 + r.below(3); break;                    /* near the smallest normal */
	case 6: e = BIAS + r.below(40); frac &= ~((1ull << (W / 2)) - 1); break; /* short significands */
	default: e = 1 + r.below(EXPMAX - 1); break;
	}
	return sign | (u64)e << W | frac;
}

struct lib_op {
	op host;
	bool dbl_in, dbl_out, unary;
	u64 (*lib)(u64, u64);
	const char *name;
};

const lib_op ops[] = {
	{ host_fpu::SP_ADD, false, false, false, [](u64 x, u64 y) -> u64 { return ieee754sp_add((u32)x, (u32)y); }, "sp_add" },
	{ host_fpu::SP_SUB, false, false, false, [](u64 x, u64 y) -> u64 { return ieee754sp_sub((u32)x, (u32)y); }, "sp_sub" },
	{ host_fpu::SP_MUL, false, false, false, [](u64 x, u64 y) -> u64 { return ieee754sp_mul((u32)x, (u32)y); }, "sp_mul" },
	{ host_fpu::SP_DIV, false, false, false, [](u64 x, u64 y) -> u64 { return ieee754sp_div((u32)x, (u32)y); }, "sp_div" },
	{ host_fpu::SP_SQRT, false, false, true, [](u64 x, u64) -> u64 { return ieee754sp_sqrt((u32)x); }, "sp_sqrt" },
	{ host_fpu::DP_ADD, true, true, false, [](u64 x, u64 y) -> u64 { return ieee754dp_add(x, y); }, "dp_add" },
	{ host_fpu::DP_SUB, true, true, false, [](u64 x, u64 y) -> u64 { return ieee754dp_sub(x, y); }, "dp_sub" },
	{ host_fpu::DP_MUL, true, true, false, [](u64 x, u64 y) -> u64 { return ieee754dp_mul(x, y); }, "dp_mul" },
	{ host_fpu::DP_DIV, true, true, false, [](u64 x, u64 y) -> u64 { return ieee754dp_div(x, y); }, "dp_div" },
	{ host_fpu::DP_SQRT, true, true, true, [](u64 x, u64) -> u64 { return ieee754dp_sqrt(x); }, "dp_sqrt" },
	{ host_fpu::SP_TO_DP, false, true, true, [](u64 x, u64) -> u64 { return ieee754dp_fsp((u32)x); }, "dp_fsp" },
	{ host_fpu::DP_TO_SP, true, false, true, [](u64 x, u64) -> u64 { return ieee754sp_fdp(x); }, "sp_fdp" },
	{ host_fpu::SP_TO_SI, false, false, true, [](u64 x, u64) -> u64 { return (u32)ieee754sp_tint((u32)x); }, "sp_tint" },
	{ host_fpu::DP_TO_SI, true, false, true, [](u64 x, u64) -> u64 { return (u32)ieee754dp_tint(x); }, "dp_tint" },
};

bool is_nan(u64 v, bool dbl)
{
	return dbl ? (v & 0x7fffffffffffffffull) > 0x7ff0000000000000ull : (v & 0x7fffffffu) > 0x7f800000u;
}

/*
 * One operation in one mode: the host's result and flags, except that an
 * invalid operation gives this family's default NaN (or, converting to an
 * integer, 0x7fffffff) where the host gives its own. The cause field
 * holds exactly the flags raised.
 */
bool check(const lib_op &o, u64 x, u64 y, unsigned rm)
{
	host_fpu::outcome want = host_fpu::run(o.host, x, y, rm);
	bool to_int = o.host == host_fpu::SP_TO_SI || o.host == host_fpu::DP_TO_SI;
	if (want.flags & IEEE754_INVALID_OPERATION) {
		if (to_int)
			want.bits = 0x7fffffff;
		else if (is_nan(want.bits, o.dbl_out))
			want.bits = o.dbl_out ? IEEE754DP_INDEF : IEEE754SP_INDEF;
	}
	if (!o.dbl_out)
		want.bits &= 0xffffffffu;
	csr_scope c(rm);
	u64 got = o.lib(x, y);
	if (got == want.bits && lib_flags() == want.flags && lib_cause() == want.flags)
		return true;
	printk(KERN_ERR "  %s mode %u x %08x%08x y %08x%08x: got %08x%08x flags %02x cause %02x, host %08x%08x flags %02x\n",
	       o.name, rm, (u32)(x >> 32), (u32)x, (u32)(y >> 32), (u32)y, (u32)(got >> 32), (u32)got, lib_flags(),
	       lib_cause(), (u32)(want.bits >> 32), (u32)want.bits, want.flags);
	return false;
}

} // namespace

KTEST(arch_ieee754, arithmetic_and_conversions_match_the_host_in_every_rounding_mode)
{
	fuzz_rng r(0x1eee754);
	int failures = 0;
	for (const lib_op &o : ops) {
		for (int i = 0; i < 1500 && failures < 8; i++) {
			u64 x = o.dbl_in ? operand<true>(r) : operand<false>(r);
			u64 y = o.dbl_in ? operand<true>(r) : operand<false>(r);
			/* Some pairs are x and +-x (exact zeros and their signs), half share an exponent. */
			const u64 sign = o.dbl_in ? 1ull << 63 : 1ull << 31;
			if (!o.unary && r.one_in(16))
				y = x ^ (r.below(2) ? sign : 0);
			else if (!o.unary && r.below(2)) {
				constexpr u64 SP_EXP = 0x7f800000u, DP_EXP = 0x7ff0000000000000ull;
				u64 mask = o.dbl_in ? DP_EXP : SP_EXP;
				if ((x & mask) != mask)
					y = (y & ~mask) | (x & mask);
			}
			for (unsigned rm = 0; rm < 4; rm++)
				failures += !check(o, x, y, rm);
		}
	}
	KT_EXPECT_EQ(failures, 0);
}

KTEST(arch_ieee754, integers_convert_as_on_the_host)
{
	fuzz_rng r(0x5eed);
	int failures = 0;
	static const s32 fixed[] = { 0, 1, -1, 10, -10, 16777217, -16777217, 0x7fffffff, (s32)0x80000000, 0x7fffff80,
				     33554435 };
	for (int i = 0; i < 600 && failures < 8; i++) {
		s32 v = i < (int)(sizeof(fixed) / sizeof(fixed[0])) ? fixed[i] : (s32)(r.next() >> r.below(31));
		if (r.below(2))
			v = -v;
		for (unsigned rm = 0; rm < 4; rm++) {
			host_fpu::outcome s = host_fpu::run(host_fpu::SI_TO_SP, (u32)v, 0, rm);
			host_fpu::outcome d = host_fpu::run(host_fpu::SI_TO_DP, (u32)v, 0, rm);
			csr_scope c(rm);
			u32 gs = ieee754sp_fint(v);
			u32 fs = lib_flags();
			ieee754_csr() = rm;
			u64 gd = ieee754dp_fint(v);
			u32 fd = lib_flags();
			if (gs != (u32)s.bits || fs != s.flags || gd != d.bits || fd != d.flags) {
				printk(KERN_ERR "  fint %d mode %u: sp %08x/%02x host %08x/%02x, dp %08x%08x/%02x\n", v, rm, gs,
				       fs, (u32)s.bits, s.flags, (u32)(gd >> 32), (u32)gd, fd);
				failures++;
			}
		}
	}
	KT_EXPECT_EQ(failures, 0);
}

KTEST(arch_ieee754, ordered_compares_match_the_host)
{
	fuzz_rng r(0xc0ffee);
	int failures = 0;
	static const int masks[] = { IEEE754_CLT, IEEE754_CEQ, IEEE754_CGT, IEEE754_CLT | IEEE754_CEQ, IEEE754_CUN };
	for (int i = 0; i < 1500 && failures < 8; i++) {
		bool dbl = i & 1;
		u64 x = dbl ? operand<true>(r) : operand<false>(r);
		u64 y = r.below(4) ? (dbl ? operand<true>(r) : operand<false>(r)) : x ^ (dbl ? 1ull << 63 : 1u << 31);
		host_fpu::outcome want = host_fpu::compare(dbl, x, y, true);
		for (int m : masks) {
			csr_scope c;
			int got = dbl ? ieee754dp_cmp(x, y, m, 1) : ieee754sp_cmp((u32)x, (u32)y, m, 1);
			if (got != ((int)want.bits & m ? 1 : 0) || lib_flags() != want.flags) {
				printk(KERN_ERR "  cmp %s %08x%08x %08x%08x mask %d: %d\n", dbl ? "dp" : "sp", (u32)(x >> 32),
				       (u32)x, (u32)(y >> 32), (u32)y, m, got);
				failures++;
			}
		}
	}
	KT_EXPECT_EQ(failures, 0);
}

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
		{ [](u32 x, u32) { return ieee754sp_fdp(DSNAN); }, 0, 0, IEEE754SP_INDEF, IEEE754_INVALID_OPERATION },
		{ [](u32 x, u32) { return ieee754sp_fdp(0xfff0000020000000ull); }, 0, 0, 0xff800001, 0 },
		{ [](u32 x, u32) { return ieee754sp_fdp(DQNAN); }, 0, 0, IEEE754SP_INDEF, 0 }, /* no bits left */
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
		{ [](u64 x, u64) { return ieee754dp_fsp(0x7f800001); }, 0, 0, 0x7ff0000020000000ull, 0 },
		{ [](u64 x, u64) { return ieee754dp_fsp(0x7fc00000); }, 0, 0, IEEE754DP_INDEF, IEEE754_INVALID_OPERATION },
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
		{ IEEE754_RU, [](u32 x, u32) { return ieee754sp_fdp(x); }, 0, 0, 0x00000001, IEEE754_UNDERFLOW | IEEE754_INEXACT },
		{ 0, [](u32 x, u32) { return ieee754sp_logb(x); }, 0, 0, 0xff800000, 0 },
		{ 0, [](u32 x, u32) { return ieee754sp_logb(x); }, 0x41000000, 0, 0x40400000, 0 },
		{ 0, [](u32 x, u32) { return ieee754sp_scalb(x, 3); }, 0x3fc00000, 0, 0x41400000, 0 },
	};
	for (const auto &c : cases) {
		csr_scope s(c.csr);
		u32 x = c.x;
		/* The fdp case converts the smallest double denormal. */
		u32 got = c.fn == cases[12].fn ? ieee754sp_fdp(1) : c.fn(x, c.y);
		KT_EXPECT_EQ(got, c.want);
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
