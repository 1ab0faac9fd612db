/* Single precision: the shared arithmetic, the bit-by-bit square root and the narrowing conversion. */
#include "ieee754int.h"

using ieee754::clearcx;
using ieee754::setcx;
using sp = ieee754::fp<ieee754::sp_format>;

ieee754sp ieee754sp_add(ieee754sp x, ieee754sp y) { return sp::add(x, y); }
ieee754sp ieee754sp_sub(ieee754sp x, ieee754sp y) { return sp::sub(x, y); }
ieee754sp ieee754sp_mul(ieee754sp x, ieee754sp y) { return sp::mul(x, y); }
ieee754sp ieee754sp_div(ieee754sp x, ieee754sp y) { return sp::div(x, y); }
int ieee754sp_cmp(ieee754sp x, ieee754sp y, int cmask, int sig) { return sp::cmp(x, y, cmask, sig); }
ieee754sp ieee754sp_neg(ieee754sp x) { return sp::neg_abs(x, true, "neg"); }
ieee754sp ieee754sp_abs(ieee754sp x) { return sp::neg_abs(x, false, "abs"); }
ieee754sp ieee754sp_copysign(ieee754sp x, ieee754sp y) { return sp::copysign(x, y); }
int ieee754sp_finite(ieee754sp x) { return ((x >> 23) & 0xff) != 0xff; }
int ieee754sp_class(ieee754sp x) { return sp::cls_of(x); }
int ieee754sp_isnan(ieee754sp x) { return sp::is_nan(sp::cls_of(x)); }
int ieee754sp_issnan(ieee754sp x) { return ieee754sp_isnan(x) && (x & sp::QBIT); }
ieee754sp ieee754sp_bestnan(ieee754sp x, ieee754sp y) { return sp::bestnan(x, y); }
s32 ieee754sp_tint(ieee754sp x) { return (s32)sp::to_int<32>(x, "sp_tint"); }
s64 ieee754sp_tlong(ieee754sp x) { return sp::to_int<64>(x, "sp_tlong"); }
ieee754sp ieee754sp_logb(ieee754sp x) { return sp::logb(x); }
ieee754sp ieee754sp_scalb(ieee754sp x, int n) { return sp::scalb(x, n); }
ieee754sp ieee754sp_ldexp(ieee754sp x, int n) { return sp::scalb(x, n); }
ieee754sp ieee754sp_frexp(ieee754sp x, int *exp) { return sp::frexp(x, exp); }
ieee754sp ieee754sp_modf(ieee754sp x, ieee754sp *ip) { return sp::modf(x, ip); }
ieee754sp ieee754sp_xcpt(ieee754sp r, const char *op, ...) { return sp::xcpt(r, op); }
ieee754sp ieee754sp_nanxcpt(ieee754sp r, const char *op, ...) { return sp::nanxcpt(r, op); }

ieee754sp ieee754sp_fint(s32 i) { return sp::from_int(i < 0, i < 0 ? -(u64)(s64)i : (u64)i, "fint"); }
ieee754sp ieee754sp_flong(s64 i) { return sp::from_int(i < 0, i < 0 ? -(u64)i : (u64)i, "fint"); }

u32 ieee754sp_tuns(ieee754sp x) { return (u32)sp::to_unsigned<32>(x, "sp_tint"); }
u64 ieee754sp_tulong(ieee754sp x) { return sp::to_unsigned<64>(x, "sp_tlong"); }
ieee754sp ieee754sp_funs(u32 u) { return sp::from_unsigned<32>(u); }
ieee754sp ieee754sp_fulong(u64 u) { return sp::from_unsigned<64>(u); }

ieee754sp ieee754sp_sqrt(ieee754sp x)
{
	clearcx();
	x = sp::flush(x);
	ieee754sp r;
	if (sp::sqrt_special(x, &r))
		return r;
	s32 ix = (s32)x;
	int m = ix >> 23;
	if (m == 0) { /* denormal */
		int i;
		for (i = 0; !(ix & 0x00800000); i++)
			ix <<= 1;
		m -= i - 1;
	}
	m -= 127;
	ix = (ix & 0x007fffff) | 0x00800000;
	if (m & 1)
		ix += ix;
	m >>= 1;
	ix += ix;
	s32 s = 0, q = 0;
	for (u32 bit = 0x01000000; bit; bit >>= 1) {
		s32 t = s + (s32)bit;
		if (t <= ix) {
			s = t + (s32)bit;
			ix -= t;
			q += (s32)bit;
		}
		ix += ix;
	}
	if (ix) {
		setcx(IEEE754_INEXACT);
		if (ieee754::rm() == IEEE754_RU)
			q += 2;
		else if (ieee754::rm() == IEEE754_RN)
			q += q & 1;
	}
	return (u32)((q >> 1) + 0x3f000000 + (m * (1 << 23)));
}

ieee754sp ieee754sp_fdp(ieee754dp x)
{
	using dp = ieee754::fp<ieee754::dp_format>;
	clearcx();
	x = dp::flush(x);
	int s = (x >> 63) != 0;
	switch (dp::cls_of(x)) {
	case IEEE754_CLASS_SNAN:
		setcx(IEEE754_INVALID_OPERATION);
		return sp::xcpt(IEEE754SP_INDEF, "fdp");
	case IEEE754_CLASS_QNAN: {
		u32 frac = (u32)((x & dp::FRAC) >> 29);
		return frac ? sp::pack(s, 0xff, frac) : IEEE754SP_INDEF;
	}
	case IEEE754_CLASS_INF: return sp::inf(s);
	case IEEE754_CLASS_ZERO: return sp::zero(s);
	case IEEE754_CLASS_DNORM: {
		setcx(IEEE754_UNDERFLOW | IEEE754_INEXACT);
		unsigned mode = ieee754::rm();
		bool away = (mode == IEEE754_RU && !s) || (mode == IEEE754_RD && s);
		return sp::xcpt(away ? sp::pack(s, 0, 1) : sp::zero(s), "fdp");
	}
	}
	ieee754::unpacked<ieee754::dp_format> u = dp::explode(x);
	u32 m = (u32)(u.m >> 26) | ((u.m & ((1ull << 26) - 1)) != 0);
	return sp::xcpt(sp::format(s, u.e, m), "fdp");
}
