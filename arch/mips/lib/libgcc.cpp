/*
 * The compiler's 64-bit division helpers. The cross toolchain's own are
 * built for the hard-float, position-independent ABI and would mix ABIs in
 * the image; these are plain shift-and-subtract loops with the same
 * contract (the result of a division by zero is undefined).
 */
#include <qarno/types.h>

namespace {

u64 udivmod(u64 n, u64 d, u64 *rem)
{
	if (d == 0 || n < d) {
		if (rem)
			*rem = n;
		return 0;
	}
	/* Align the divisor's top bit with the dividend's, then one bit a step. */
	int shift = __builtin_clzll(d) - __builtin_clzll(n);
	d <<= shift;
	u64 q = 0;
	for (; shift >= 0; shift--, d >>= 1) {
		q <<= 1;
		if (n >= d) {
			n -= d;
			q |= 1;
		}
	}
	if (rem)
		*rem = n;
	return q;
}

u64 magnitude(s64 v) { return v < 0 ? 0 - (u64)v : (u64)v; }

} // namespace

extern "C" {

u64 __udivdi3(u64 n, u64 d) { return udivmod(n, d, nullptr); }

u64 __umoddi3(u64 n, u64 d)
{
	u64 r;
	udivmod(n, d, &r);
	return r;
}

s64 __divdi3(s64 n, s64 d)
{
	u64 q = udivmod(magnitude(n), magnitude(d), nullptr);
	return (n < 0) != (d < 0) ? -(s64)q : (s64)q;
}

s64 __moddi3(s64 n, s64 d)
{
	u64 r;
	udivmod(magnitude(n), magnitude(d), &r);
	return n < 0 ? -(s64)r : (s64)r;
}

u64 __udivmoddi4(u64 n, u64 d, u64 *rem) { return udivmod(n, d, rem); }

} // extern "C"
