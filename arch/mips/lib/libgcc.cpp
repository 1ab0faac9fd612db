/*
 * The compiler's helpers: 64-bit division, 64-bit shifts by a variable
 * count and the population count. The cross toolchain's own are built for
 * the hard-float, position-independent ABI and would mix ABIs in the
 * image, so the images link no libgcc. The divisions are plain
 * shift-and-subtract loops with the same contract (the result of a
 * division by zero is undefined), the shifts (count 0-63) work on the two
 * 32-bit halves, and none of them uses an operation the compiler would
 * turn back into a call to itself.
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

u64 join(u32 hi, u32 lo) { return (u64)hi << 32 | lo; }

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

s64 __ashldi3(s64 v, int count)
{
	u32 lo = (u32)v, hi = (u32)((u64)v >> 32);
	if (count == 0)
		return v;
	if (count >= 32)
		return (s64)join(lo << (count - 32), 0);
	return (s64)join(hi << count | lo >> (32 - count), lo << count);
}

u64 __lshrdi3(u64 v, int count)
{
	u32 lo = (u32)v, hi = (u32)(v >> 32);
	if (count == 0)
		return v;
	if (count >= 32)
		return join(0, hi >> (count - 32));
	return join(hi >> count, lo >> count | hi << (32 - count));
}

s64 __ashrdi3(s64 v, int count)
{
	u32 lo = (u32)v;
	s32 hi = (s32)((u64)v >> 32);
	if (count == 0)
		return v;
	if (count >= 32)
		return (s64)join((u32)(hi >> 31), (u32)(hi >> (count - 32)));
	return (s64)join((u32)(hi >> count), lo >> count | (u32)hi << (32 - count));
}

int __popcountsi2(unsigned int x)
{
	x -= x >> 1 & 0x55555555u;
	x = (x & 0x33333333u) + (x >> 2 & 0x33333333u);
	x = (x + (x >> 4)) & 0x0f0f0f0fu;
	return (int)(x * 0x01010101u >> 24);
}

} // extern "C"
