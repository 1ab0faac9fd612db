/*
 * The software IEEE 754 library against the host processor's own
 * arithmetic: generated operands of every class but NaN, in every
 * rounding mode, results and exception flags bit for bit; where an
 * invalid operation's result differs (the default NaN, the integer
 * result), this family's value. The rules the host cannot judge are in
 * ieee754_rules_test.cpp. Hosted only: the host's arithmetic comes from
 * its SSE unit.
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
