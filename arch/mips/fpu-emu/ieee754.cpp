/*
 * What the two families share: the status word, the special values, the
 * exception reports and the debug print.
 */
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <asm/traps.h>
#include "ieee754int.h"

u32 &ieee754_csr() { return current_fpu_context()->fcr31; }

const ieee754sp __ieee754sp_spcvals[17] = {
	0x00000000, 0x80000000, 0x3f800000, 0xbf800000, 0x41200000, 0xc1200000, 0x7f800000, 0xff800000,
	IEEE754SP_INDEF, 0x7f7fffff, 0xff7fffff, 0x00800000, 0x80800000, 0x00000001, 0x80000001,
	0x4f000000, 0x5f000000,
};

const ieee754dp __ieee754dp_spcvals[17] = {
	0x0000000000000000ull, 0x8000000000000000ull, 0x3ff0000000000000ull, 0xbff0000000000000ull,
	0x4024000000000000ull, 0xc024000000000000ull, 0x7ff0000000000000ull, 0xfff0000000000000ull,
	IEEE754DP_INDEF,       0x7fefffffffffffffull, 0xffefffffffffffffull, 0x0010000000000000ull,
	0x8010000000000000ull, 0x0000000000000001ull, 0x8000000000000001ull, 0x41e0000000000000ull,
	0x43e0000000000000ull,
};

static const char *const rtnames[] = { "sp", "dp", "xp", "si", "di" };

void ieee754_xcpt(const char *op, int rtype)
{
	printk(KERN_DEBUG "floating point exception in \"%s\", type=%s\n", op, rtnames[rtype]);
}

s32 ieee754si_xcpt(s32 r, const char *op, ...)
{
	if (ieee754::cxtest_enabled())
		ieee754_xcpt(op, 3);
	return r;
}

s64 ieee754di_xcpt(s64 r, const char *op, ...)
{
	if (ieee754::cxtest_enabled())
		ieee754_xcpt(op, 4);
	return r;
}

namespace {

/* The value's class after its raw pattern, then the debug line's end. */
template <class F> void dump_value(typename F::T x)
{
	using fp = ieee754::fp<F>;
	char buf[96], *p = buf, *end = buf + sizeof(buf);
	char sign = (x & fp::SIGN) ? '-' : '+';
	auto bits = [&](typename F::T frac) {
		for (int i = F::W - 1; i >= 0 && p < end - 1; i--)
			*p++ = (frac >> i) & 1 ? '1' : '0';
		*p = 0;
	};
	typename F::T frac = x & fp::FRAC;
	int be = (int)((x >> F::W) & fp::EXPMAX);
	switch (fp::cls_of(x)) {
	case IEEE754_CLASS_NORM:
		p += scnprintf(p, end - p, "%c1.", sign);
		bits(frac);
		p += scnprintf(p, end - p, "e%d", be - F::BIAS);
		break;
	case IEEE754_CLASS_ZERO: p += scnprintf(p, end - p, "%cZero", sign); break;
	case IEEE754_CLASS_DNORM:
		p += scnprintf(p, end - p, "%c0.", sign);
		bits(frac);
		p += scnprintf(p, end - p, "e%d", be - F::BIAS);
		break;
	case IEEE754_CLASS_INF: p += scnprintf(p, end - p, "%cInfinity", sign); break;
	default:
		p += scnprintf(p, end - p, "Nan %c", sign);
		bits(frac);
		break;
	}
	printk("\t=%s\n", buf);
}

} // namespace

ieee754sp ieee754sp_dump(const char *tag, ieee754sp x)
{
	printk("%s=<%08x>\n", tag, x);
	dump_value<ieee754::sp_format>(x);
	return x;
}

ieee754dp ieee754dp_dump(const char *tag, ieee754dp x)
{
	printk("%s<%08x,%08x>\n", tag, (u32)(x >> 32), (u32)x);
	dump_value<ieee754::dp_format>(x);
	return x;
}
