/*
 * The arithmetic shared by the single and double families, written once
 * over the format's parameters. Working significands carry three extra
 * low bits (guard, round, sticky): their leading bit is W + 3.
 */
#pragma once

#include "ieee754.h"

namespace ieee754 {

/* The status word's fields. */
inline unsigned rm() { return ieee754_csr() & 3; }
inline void clearcx() { ieee754_csr() &= ~(0x3fu << 12); }
inline void setcx(u32 x) { ieee754_csr() |= x << 12 | x << 2; }
inline u32 cx() { return (ieee754_csr() >> 12) & 0x1f; }
inline u32 sx() { return (ieee754_csr() >> 2) & 0x1f; }
inline bool enabled_by_mask(u32 x) { return (ieee754_csr() >> 7) & x; }
/* An exception both raised now and enabled. */
inline bool cxtest_enabled() { return cx() & (ieee754_csr() >> 7) & 0x1f; }
inline bool flush_to_zero() { return ieee754_csr() & IEEE754_FS; }

struct sp_format {
	using T = u32;
	static constexpr int BITS = 32, W = 23, EBITS = 8, EMIN = -126, EMAX = 127, BIAS = 127;
	static constexpr int RTYPE = 0;
	static constexpr T INDEF = IEEE754SP_INDEF;
	static const T *spcvals() { return __ieee754sp_spcvals; }
};

struct dp_format {
	using T = u64;
	static constexpr int BITS = 64, W = 52, EBITS = 11, EMIN = -1022, EMAX = 1023, BIAS = 1023;
	static constexpr int RTYPE = 1;
	static constexpr T INDEF = IEEE754DP_INDEF;
	static const T *spcvals() { return __ieee754dp_spcvals; }
};

/* An operand taken apart: sign, unbiased exponent, significand and class. */
template <class F> struct unpacked {
	int s, e, cls;
	typename F::T m;
};

template <class F> struct fp {
	using T = typename F::T;
	static constexpr int W = F::W, EMIN = F::EMIN, EMAX = F::EMAX, BIAS = F::BIAS;
	static constexpr T ONE = 1;
	static constexpr T SIGN = ONE << (F::BITS - 1);
	static constexpr T FRAC = (ONE << W) - 1;
	static constexpr T HIDDEN = ONE << W;
	static constexpr T QBIT = ONE << (W - 1); /* set: signalling */
	static constexpr unsigned EXPMAX = (1u << F::EBITS) - 1;

	static T pack(int s, unsigned be, T frac) { return (s ? SIGN : 0) | (T)be << W | (frac & FRAC); }
	static T zero(int s) { return s ? SIGN : 0; }
	static T inf(int s) { return pack(s, EXPMAX, 0); }
	static T largest(int s) { return pack(s, EXPMAX - 1, FRAC); }
	static T min_normal(int s) { return pack(s, 1, 0); }

	static int cls_of(T x)
	{
		unsigned be = (x >> W) & EXPMAX;
		T frac = x & FRAC;
		if (be == EXPMAX)
			return !frac ? IEEE754_CLASS_INF : (frac & QBIT) ? IEEE754_CLASS_SNAN : IEEE754_CLASS_QNAN;
		if (be == 0)
			return frac ? IEEE754_CLASS_DNORM : IEEE754_CLASS_ZERO;
		return IEEE754_CLASS_NORM;
	}
	static bool is_nan(int c) { return c == IEEE754_CLASS_SNAN || c == IEEE754_CLASS_QNAN; }

	static unpacked<F> explode(T x)
	{
		unpacked<F> u;
		u.s = (x & SIGN) != 0;
		u.cls = cls_of(x);
		unsigned be = (x >> W) & EXPMAX;
		u.m = x & FRAC;
		if (u.cls == IEEE754_CLASS_NORM) {
			u.e = (int)be - BIAS;
			u.m |= HIDDEN;
		} else if (u.cls == IEEE754_CLASS_DNORM) {
			u.e = EMIN;
		} else {
			u.e = (int)be - BIAS;
		}
		return u;
	}

	/* A denormal operand counts as a zero of its sign when flushing; that is inexact. */
	static T flush(T x)
	{
		if (flush_to_zero() && cls_of(x) == IEEE754_CLASS_DNORM) {
			setcx(IEEE754_INEXACT);
			return zero((x & SIGN) != 0);
		}
		return x;
	}

	static void normalise(unpacked<F> &u)
	{
		while (!(u.m & HIDDEN)) {
			u.m <<= 1;
			u.e--;
		}
	}

	static T srl_sticky(T m, int n)
	{
		if (n <= 0)
			return m;
		if (n > W + 3)
			return m != 0;
		return (m >> n) | ((m & ((ONE << n) - 1)) != 0);
	}

	static T round_increment(int s, T m)
	{
		if (!(m & 7))
			return m;
		switch (rm()) {
		case IEEE754_RN: return m + 3 + ((m >> 3) & 1);
		case IEEE754_RU: return s ? m : m + 8;
		case IEEE754_RD: return s ? m + 8 : m;
		default: return m;
		}
	}

	static T xcpt(T r, const char *op)
	{
		if (cxtest_enabled())
			ieee754_xcpt(op, F::RTYPE);
		return r;
	}

	static T nanxcpt(T r, const char *op)
	{
		if (cls_of(r) != IEEE754_CLASS_SNAN)
			return r;
		setcx(IEEE754_INVALID_OPERATION);
		if (enabled_by_mask(IEEE754_INVALID_OPERATION)) {
			ieee754_xcpt(op, F::RTYPE);
			return r;
		}
		r &= ~QBIT;
		return (r & FRAC) ? r : F::INDEF;
	}

	/* Rounds and packs m (leading bit at W + 3) times 2^(e - W - 3). */
	static T format(int s, int e, T m)
	{
		if (e < EMIN) {
			if (flush_to_zero()) {
				setcx(IEEE754_UNDERFLOW | IEEE754_INEXACT);
				switch (rm()) {
				case IEEE754_RU: return s ? zero(1) : min_normal(0);
				case IEEE754_RD: return s ? min_normal(1) : zero(0);
				default: return zero(s);
				}
			}
			T r = round_increment(s, m);
			if (e == EMIN - 1 && (r >> (W + 4))) {
				/* Not tiny once rounded: the smallest normal. */
				setcx(IEEE754_INEXACT);
				m = (r >> 1) & ~(T)7;
				e = EMIN;
				return pack_rounded(s, e, m);
			}
			m = srl_sticky(m, EMIN - e);
			e = EMIN;
		}
		if (m & 7) {
			setcx(IEEE754_INEXACT);
			if (!(m >> (W + 3)))
				setcx(IEEE754_UNDERFLOW);
			m = round_increment(s, m);
			if (m >> (W + 4)) {
				m >>= 1;
				e++;
			}
		}
		if (e > EMAX) {
			setcx(IEEE754_OVERFLOW | IEEE754_INEXACT);
			switch (rm()) {
			case IEEE754_RN: return inf(s);
			case IEEE754_RZ: return largest(s);
			case IEEE754_RU: return s ? largest(1) : inf(0);
			default: return s ? inf(1) : largest(0);
			}
		}
		return pack_rounded(s, e, m);
	}

	static T pack_rounded(int s, int e, T m)
	{
		m >>= 3;
		if (m & HIDDEN)
			return pack(s, e + BIAS, m);
		if (enabled_by_mask(IEEE754_UNDERFLOW))
			setcx(IEEE754_UNDERFLOW);
		return pack(s, 0, m);
	}

	/* The NaN result of a binary operation with a NaN operand. */
	static T binary_nan(T x, int xc, T y, int yc)
	{
		if (xc == IEEE754_CLASS_SNAN || yc == IEEE754_CLASS_SNAN) {
			setcx(IEEE754_INVALID_OPERATION);
			return F::INDEF;
		}
		return xc == IEEE754_CLASS_QNAN ? x : y;
	}

	static T invalid(const char *op)
	{
		setcx(IEEE754_INVALID_OPERATION);
		return xcpt(F::INDEF, op);
	}

	static T add_core(T x, T y, const char *op)
	{
		unpacked<F> a = explode(x), b = explode(y);
		if (is_nan(a.cls) || is_nan(b.cls))
			return binary_nan(x, a.cls, y, b.cls);
		if (a.cls == IEEE754_CLASS_INF && b.cls == IEEE754_CLASS_INF)
			return a.s == b.s ? x : invalid(op);
		if (a.cls == IEEE754_CLASS_INF)
			return x;
		if (b.cls == IEEE754_CLASS_INF)
			return y;
		if (a.cls == IEEE754_CLASS_ZERO && b.cls == IEEE754_CLASS_ZERO)
			return a.s == b.s ? x : zero(rm() == IEEE754_RD);
		if (b.cls == IEEE754_CLASS_ZERO)
			return x;
		if (a.cls == IEEE754_CLASS_ZERO)
			return y;
		normalise(a);
		normalise(b);
		a.m <<= 3;
		b.m <<= 3;
		int e = a.e;
		if (a.e > b.e) {
			b.m = srl_sticky(b.m, a.e - b.e);
		} else if (b.e > a.e) {
			a.m = srl_sticky(a.m, b.e - a.e);
			e = b.e;
		}
		int s;
		T m;
		if (a.s == b.s) {
			s = a.s;
			m = a.m + b.m;
			if (m >> (W + 4)) {
				m = srl_sticky(m, 1);
				e++;
			}
		} else {
			if (a.m >= b.m) {
				m = a.m - b.m;
				s = a.s;
			} else {
				m = b.m - a.m;
				s = b.s;
			}
			if (!m)
				return zero(rm() == IEEE754_RD);
			while (!(m >> (W + 3))) {
				m <<= 1;
				e--;
			}
		}
		return xcpt(format(s, e, m), op);
	}

	static T add(T x, T y)
	{
		clearcx();
		return add_core(flush(x), flush(y), "add");
	}

	static T sub(T x, T y)
	{
		clearcx();
		x = flush(x);
		y = flush(y);
		int xc = cls_of(x), yc = cls_of(y);
		if (is_nan(xc) || is_nan(yc))
			return binary_nan(x, xc, y, yc);
		return add_core(x, y ^ SIGN, "sub");
	}

	/* The high half of the exact product, with the low half's bits folded into its bit 0. */
	static u32 mul_hi_sticky(u32 a, u32 b)
	{
		u64 p = (u64)a * b; /* four 16 x 16 products on a 32-bit processor */
		return (u32)(p >> 32) | ((u32)p != 0);
	}
	static u64 mul_hi_sticky(u64 a, u64 b)
	{
		u64 al = (u32)a, ah = a >> 32, bl = (u32)b, bh = b >> 32;
		u64 ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
		u64 mid = (ll >> 32) + (u32)lh + (u32)hl;
		u64 lo = (mid << 32) | (u32)ll;
		u64 hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
		return hi | (lo != 0);
	}

	/* The start of a product or quotient: true, with the result in *r, for a NaN operand. */
	static bool binary_start(T x, T y, unpacked<F> &a, unpacked<F> &b, T *r)
	{
		clearcx();
		x = flush(x);
		y = flush(y);
		a = explode(x);
		b = explode(y);
		if (!is_nan(a.cls) && !is_nan(b.cls))
			return false;
		*r = binary_nan(x, a.cls, y, b.cls);
		return true;
	}

	static T mul(T x, T y)
	{
		unpacked<F> a, b;
		T r;
		if (binary_start(x, y, a, b, &r))
			return r;
		int s = a.s ^ b.s;
		bool ainf = a.cls == IEEE754_CLASS_INF, binf = b.cls == IEEE754_CLASS_INF;
		bool azero = a.cls == IEEE754_CLASS_ZERO, bzero = b.cls == IEEE754_CLASS_ZERO;
		if ((ainf && bzero) || (azero && binf))
			return invalid("mul");
		if (ainf || binf)
			return inf(s);
		if (azero || bzero)
			return zero(s);
		normalise(a);
		normalise(b);
		constexpr int TOP = F::BITS - 1 - W; /* moves the hidden bit to the word's top */
		T hi = mul_hi_sticky(a.m << TOP, b.m << TOP);
		int e = a.e + b.e;
		if (hi >> (F::BITS - 1)) {
			hi = srl_sticky(hi, F::BITS - 1 - (W + 3));
			e++;
		} else {
			hi = srl_sticky(hi, F::BITS - 2 - (W + 3));
		}
		return xcpt(format(s, e, hi), "mul");
	}

	static T div(T x, T y)
	{
		unpacked<F> a, b;
		T r;
		if (binary_start(x, y, a, b, &r))
			return r;
		int s = a.s ^ b.s;
		bool ainf = a.cls == IEEE754_CLASS_INF, binf = b.cls == IEEE754_CLASS_INF;
		bool azero = a.cls == IEEE754_CLASS_ZERO, bzero = b.cls == IEEE754_CLASS_ZERO;
		if ((ainf && binf) || (azero && bzero))
			return invalid("div");
		if (binf)
			return zero(s);
		if (ainf)
			return inf(s);
		if (bzero) {
			setcx(IEEE754_ZERO_DIVIDE);
			return xcpt(inf(s), "div");
		}
		if (azero)
			return zero(s);
		normalise(a);
		normalise(b);
		T xm = a.m << 3, ym = b.m << 3, q = 0;
		int e = a.e - b.e;
		for (T bit = ONE << (W + 2); bit; bit >>= 1) {
			if (xm >= ym) {
				xm -= ym;
				q |= bit;
				if (!xm)
					break;
			}
			xm <<= 1;
		}
		q = q << 1 | (xm != 0);
		while (!(q >> (W + 3))) {
			q <<= 1;
			e--;
		}
		return xcpt(format(s, e, q), "div");
	}

	/* The cases square roots share; true when x is the answer already in *r. */
	static bool sqrt_special(T x, T *r)
	{
		int c = cls_of(x);
		int s = (x & SIGN) != 0;
		if (c == IEEE754_CLASS_QNAN) {
			*r = nanxcpt(x, "sqrt");
			return true;
		}
		if (c == IEEE754_CLASS_SNAN || (s && c != IEEE754_CLASS_ZERO)) {
			setcx(IEEE754_INVALID_OPERATION);
			*r = xcpt(F::INDEF, "sqrt");
			return true;
		}
		if (c == IEEE754_CLASS_ZERO || c == IEEE754_CLASS_INF) {
			*r = x;
			return true;
		}
		return false;
	}

	static int cmp(T x, T y, int cmask, int sig)
	{
		clearcx();
		x = flush(x);
		y = flush(y);
		clearcx();
		int xc = cls_of(x), yc = cls_of(y);
		if (is_nan(xc) || is_nan(yc)) {
			if (sig || xc == IEEE754_CLASS_SNAN || yc == IEEE754_CLASS_SNAN)
				setcx(IEEE754_INVALID_OPERATION);
			if (cmask & IEEE754_CUN)
				return 1;
			if ((cmask & (IEEE754_CLT | IEEE754_CGT)) && sig && enabled_by_mask(IEEE754_INVALID_OPERATION))
				return ieee754si_xcpt(0, "fcmpf");
			return 0;
		}
		using S = decltype(signed_of(T()));
		S vx = (S)((x & SIGN) ? SIGN - x : x);
		S vy = (S)((y & SIGN) ? SIGN - y : y);
		int rel = vx < vy ? IEEE754_CLT : vx == vy ? IEEE754_CEQ : IEEE754_CGT;
		return (cmask & rel) != 0;
	}
	static s32 signed_of(u32);
	static s64 signed_of(u64);

	static T neg_abs(T x, bool neg, const char *op)
	{
		clearcx();
		x = flush(x);
		if (cls_of(x) == IEEE754_CLASS_SNAN) {
			setcx(IEEE754_INVALID_OPERATION);
			return xcpt(neg ? (F::INDEF | (~x & SIGN)) : F::INDEF, op);
		}
		return neg ? x ^ SIGN : x & ~SIGN;
	}

	/* To an N-bit signed integer in the current rounding mode. */
	template <int N> static s64 to_int(T x, const char *op)
	{
		constexpr u64 LIMIT = 1ull << (N - 1);
		const s64 indef = N == 32 ? (s64)IEEE754SI_INDEF : IEEE754DI_INDEF;
		clearcx();
		x = flush(x);
		unpacked<F> u = explode(x);
		auto invalid_int = [&]() -> s64 {
			setcx(IEEE754_INVALID_OPERATION);
			return N == 32 ? ieee754si_xcpt((s32)indef, op) : ieee754di_xcpt(indef, op);
		};
		if (is_nan(u.cls) || u.cls == IEEE754_CLASS_INF)
			return invalid_int();
		if (u.cls == IEEE754_CLASS_ZERO)
			return 0;
		if (u.e > N - 1)
			return invalid_int();
		u64 r;
		bool round = false, sticky = false;
		if (u.e >= W) {
			r = (u64)u.m << (u.e - W);
		} else if (u.e < -1) {
			r = 0;
			sticky = true;
		} else {
			int sh = W - u.e; /* 1 to W + 1 */
			r = (u64)(u.m >> sh);
			round = (u.m >> (sh - 1)) & 1;
			sticky = (u.m & ((ONE << (sh - 1)) - 1)) != 0;
		}
		if (round || sticky) {
			switch (rm()) {
			case IEEE754_RN:
				if (round && (sticky || (r & 1)))
					r++;
				break;
			case IEEE754_RU: r += !u.s; break;
			case IEEE754_RD: r += u.s; break;
			}
		}
		if (r > LIMIT - !u.s)
			return invalid_int();
		if (round || sticky)
			setcx(IEEE754_INEXACT);
		s64 v = (s64)(u.s ? 0 - r : r);
		return N == 32 ? ieee754si_xcpt((s32)v, op) : ieee754di_xcpt(v, op);
	}

	/* From an integer's sign and magnitude. */
	static T from_int(int s, u64 mag, const char *op)
	{
		clearcx();
		if (!mag)
			return zero(0);
		const T *sv = F::spcvals();
		if (mag == 1)
			return sv[2 + s];
		if (mag == 10)
			return sv[4 + s];
		int e = W + 3;
		while (mag >> (W + 4)) {
			mag = (mag >> 1) | (mag & 1);
			e++;
		}
		while (!(mag >> (W + 3))) {
			mag <<= 1;
			e--;
		}
		return xcpt(format(s, e, (T)mag), op);
	}

	/* The members without a caller in the emulator. */
	static T copysign(T x, T y)
	{
		clearcx();
		return (x & ~SIGN) | (y & SIGN);
	}

	static T logb(T x)
	{
		clearcx();
		unpacked<F> u = explode(x);
		switch (u.cls) {
		case IEEE754_CLASS_SNAN: return nanxcpt(x, "logb");
		case IEEE754_CLASS_QNAN: return x;
		case IEEE754_CLASS_INF: return inf(0);
		case IEEE754_CLASS_ZERO: return inf(1);
		}
		normalise(u);
		return from_int(u.e < 0, u.e < 0 ? -(s64)u.e : u.e, "fint");
	}

	static T scalb(T x, int n)
	{
		clearcx();
		unpacked<F> u = explode(x);
		if (u.cls == IEEE754_CLASS_SNAN)
			return nanxcpt(x, "scalb");
		if (u.cls != IEEE754_CLASS_NORM && u.cls != IEEE754_CLASS_DNORM)
			return x;
		normalise(u);
		/*
		 * e + n can pass an int's range; beyond these bounds the result is
		 * the same overflow or the same underflow, so clamp there.
		 */
		long long e = (long long)u.e + n;
		if (e > EMAX + 1)
			e = EMAX + 1;
		else if (e < EMIN - W - 4)
			e = EMIN - W - 4;
		return xcpt(format(u.s, (int)e, u.m << 3), "scalb");
	}

	static T frexp(T x, int *k)
	{
		clearcx();
		unpacked<F> u = explode(x);
		*k = 0;
		if (u.cls != IEEE754_CLASS_NORM && u.cls != IEEE754_CLASS_DNORM)
			return x;
		normalise(u);
		*k = u.e + 1;
		return pack(u.s, BIAS - 1, u.m);
	}

	static T modf(T x, T *ip)
	{
		clearcx();
		unpacked<F> u = explode(x);
		if (u.cls != IEEE754_CLASS_NORM && u.cls != IEEE754_CLASS_DNORM) {
			*ip = x;
			return x;
		}
		if (u.cls == IEEE754_CLASS_DNORM || u.e < 0) {
			*ip = zero(u.s);
			return x;
		}
		if (u.e >= W) {
			*ip = x;
			return zero(u.s);
		}
		int sh = W - u.e;
		*ip = pack(u.s, u.e + BIAS, (u.m >> sh) << sh);
		T m = u.m & ((ONE << sh) - 1);
		if (!m)
			return zero(u.s);
		int e = u.e;
		while (!(m & HIDDEN)) {
			m <<= 1;
			e--;
		}
		return pack(u.s, e + BIAS, m);
	}

	/* Unsigned conversions through the signed ones, 2^(N-1) taken off or added. */
	template <int N> static u64 to_unsigned(T x, const char *op)
	{
		const T top = F::spcvals()[N == 32 ? 15 : 16];
		if (cmp(x, top, IEEE754_CLT, 0))
			return (u64)to_int<N>(x, op);
		return (u64)to_int<N>(sub(x, top), op) | 1ull << (N - 1);
	}

	template <int N> static T from_unsigned(u64 u)
	{
		const u64 topbit = 1ull << (N - 1);
		if (!(u & topbit))
			return from_int(0, u, "fint");
		return add(from_int(0, u & ~topbit, "fint"), F::spcvals()[N == 32 ? 15 : 16]);
	}

	static T bestnan(T x, T y) { return (x & FRAC) > (y & FRAC) ? x : y; }
};

} // namespace ieee754
