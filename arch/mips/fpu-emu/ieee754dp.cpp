/* Double precision: the shared arithmetic, the refined square root, widening and rounding to integral. */
#include "ieee754int.h"

using ieee754::clearcx;
using ieee754::setcx;
using dp = ieee754::fp<ieee754::dp_format>;

ieee754dp ieee754dp_add(ieee754dp x, ieee754dp y) { return dp::add(x, y); }
ieee754dp ieee754dp_sub(ieee754dp x, ieee754dp y) { return dp::sub(x, y); }
ieee754dp ieee754dp_mul(ieee754dp x, ieee754dp y) { return dp::mul(x, y); }
ieee754dp ieee754dp_div(ieee754dp x, ieee754dp y) { return dp::div(x, y); }
int ieee754dp_cmp(ieee754dp x, ieee754dp y, int cmask, int sig) { return dp::cmp(x, y, cmask, sig); }
ieee754dp ieee754dp_neg(ieee754dp x) { return dp::neg_abs(x, true, "neg"); }
ieee754dp ieee754dp_abs(ieee754dp x) { return dp::neg_abs(x, false, "abs"); }
ieee754dp ieee754dp_copysign(ieee754dp x, ieee754dp y) { return dp::copysign(x, y); }
int ieee754dp_finite(ieee754dp x) { return ((x >> 52) & 0x7ff) != 0x7ff; }
int ieee754dp_class(ieee754dp x) { return dp::cls_of(x); }
int ieee754dp_isnan(ieee754dp x) { return dp::is_nan(dp::cls_of(x)); }
int ieee754dp_issnan(ieee754dp x) { return ieee754dp_isnan(x) && (x & dp::QBIT); }
ieee754dp ieee754dp_bestnan(ieee754dp x, ieee754dp y) { return dp::bestnan(x, y); }
s32 ieee754dp_tint(ieee754dp x) { return (s32)dp::to_int<32>(x, "dp_tint"); }
s64 ieee754dp_tlong(ieee754dp x) { return dp::to_int<64>(x, "dp_tlong"); }
ieee754dp ieee754dp_logb(ieee754dp x) { return dp::logb(x); }
ieee754dp ieee754dp_scalb(ieee754dp x, int n) { return dp::scalb(x, n); }
ieee754dp ieee754dp_ldexp(ieee754dp x, int n) { return dp::scalb(x, n); }
ieee754dp ieee754dp_frexp(ieee754dp x, int *exp) { return dp::frexp(x, exp); }
ieee754dp ieee754dp_modf(ieee754dp x, ieee754dp *ip) { return dp::modf(x, ip); }
ieee754dp ieee754dp_xcpt(ieee754dp r, const char *op, ...) { return dp::xcpt(r, op); }
ieee754dp ieee754dp_nanxcpt(ieee754dp r, const char *op, ...) { return dp::nanxcpt(r, op); }

ieee754dp ieee754dp_fint(s32 i) { return dp::from_int(i < 0, i < 0 ? -(u64)(s64)i : (u64)i, "fint"); }
ieee754dp ieee754dp_flong(s64 i) { return dp::from_int(i < 0, i < 0 ? -(u64)i : (u64)i, "fint"); }

u32 ieee754dp_tuns(ieee754dp x) { return (u32)dp::to_unsigned<32>(x, "dp_tint"); }
u64 ieee754dp_tulong(ieee754dp x) { return dp::to_unsigned<64>(x, "dp_tlong"); }
ieee754dp ieee754dp_funs(u32 u) { return dp::from_unsigned<32>(u); }
ieee754dp ieee754dp_fulong(u64 u) { return dp::from_unsigned<64>(u); }

ieee754dp ieee754dp_fsp(ieee754sp x)
{
	using sp = ieee754::fp<ieee754::sp_format>;
	clearcx();
	x = sp::flush(x);
	int s = (x >> 31) != 0;
	switch (sp::cls_of(x)) {
	case IEEE754_CLASS_SNAN:
		setcx(IEEE754_INVALID_OPERATION);
		return dp::xcpt(IEEE754DP_INDEF, "fsp");
	case IEEE754_CLASS_QNAN: return dp::pack(s, 0x7ff, (u64)(x & sp::FRAC) << 29);
	case IEEE754_CLASS_INF: return dp::inf(s);
	case IEEE754_CLASS_ZERO: return dp::zero(s);
	}
	ieee754::unpacked<ieee754::sp_format> u = sp::explode(x);
	sp::normalise(u);
	return dp::pack(s, u.e + 1023, (u64)u.m << 29);
}

namespace {

/* The first approximation's correction, by five bits of the halved exponent and fraction. */
const u32 sqrt_table[32] = {
	0,     1204,  3062,  5746,  9193,  13348, 18162, 23592, 29598, 36145, 43202,
	50740, 58733, 67158, 75992, 85215, 83599, 71378, 60428, 50647, 41945, 34246,
	27478, 21581, 16499, 12183, 8588,  5674,  3403,  1742,  661,   130,
};

constexpr u64 EXP_ONE = 1ull << 52;

} // namespace

ieee754dp ieee754dp_sqrt(ieee754dp x)
{
	clearcx();
	x = dp::flush(x);
	ieee754dp r;
	if (dp::sqrt_special(x, &r))
		return r;
	ieee754::unpacked<ieee754::dp_format> u = dp::explode(x);
	dp::normalise(u);

	/* The steps below work to nearest without the inexact trap; their own exceptions are dropped. */
	u32 &csr = ieee754_csr();
	const u32 saved = csr;
	csr &= ~(IEEE754_INEXACT << 7 | IEEE754_INEXACT << 2 | 3u);
	csr |= IEEE754_RN;

	int scale = 0;
	if (u.e > 512) {
		u.e -= 512;
		scale = 256;
	} else if (u.e < -512) {
		u.e += 512;
		scale = -256;
	}
	x = dp::pack(0, u.e + 1023, u.m);
	u32 yh = (u32)(x >> 32);
	yh = (yh >> 1) + 0x1ff80000;
	yh -= sqrt_table[(yh >> 15) & 31];
	ieee754dp y = (u64)yh << 32 | (u32)x;

	ieee754dp t = ieee754dp_div(x, y);
	y = ieee754dp_add(y, t);
	y -= 0x0010000600000000ull;
	y &= 0xffffffff00000000ull;

	t = ieee754dp_mul(y, y);
	ieee754dp z = t;
	t += EXP_ONE;
	t = ieee754dp_add(t, z);
	z = ieee754dp_mul(ieee754dp_sub(x, z), y);
	t = ieee754dp_div(z, ieee754dp_add(t, x));
	t += EXP_ONE;
	y = ieee754dp_add(y, t);

	/* The last bit, decided by a chopped quotient. */
	u32 out = saved;
	csr = (csr & ~(3u | IEEE754_INEXACT << 2)) | IEEE754_RZ;
	t = ieee754dp_div(x, y);
	bool inexact = ieee754::sx() & IEEE754_INEXACT;
	if (inexact || t != y) {
		if (!inexact)
			t--;
		out |= IEEE754_INEXACT << 12 | IEEE754_INEXACT << 2;
		switch (saved & 3) {
		case IEEE754_RU:
			y++;
			t++;
			break;
		case IEEE754_RN: t++; break;
		}
		y = ieee754dp_add(y, t);
		scale--;
	}
	y += (u64)(s64)scale << 52;
	csr = out;
	return y;
}

ieee754dp ieee754dp_trunc(ieee754dp x)
{
	ieee754dp i;
	ieee754dp_modf(x, &i);
	return i;
}

ieee754dp ieee754dp_floor(ieee754dp x)
{
	ieee754dp i, f = ieee754dp_modf(x, &i);
	if (ieee754dp_cmp(f, __ieee754dp_spcvals[0], IEEE754_CLT, 0))
		return ieee754dp_sub(i, __ieee754dp_spcvals[2]);
	return i;
}

ieee754dp ieee754dp_ceil(ieee754dp x)
{
	ieee754dp i, f = ieee754dp_modf(x, &i);
	if (ieee754dp_cmp(f, __ieee754dp_spcvals[0], IEEE754_CGT, 0))
		return ieee754dp_add(i, __ieee754dp_spcvals[2]);
	return i;
}
