/*
 * 64-bit division by shift and subtract: the processor divides 32 by 32
 * bits only, so a 64-bit quotient costs one hardware division for the high
 * word and at most 64 steps for the rest.
 */
#include <qarno/math64.h>

u32 __div64_32(u64 *dividend, u32 divisor)
{
	u64 rem = *dividend;
	u64 b = divisor;
	u64 res = 0, d = 1;
	u32 high = (u32)(rem >> 32);

	if (high >= divisor) {
		high /= divisor;
		res = (u64)high << 32;
		rem -= (u64)(high * divisor) << 32;
	}

	/* line the divisor up under the dividend's top bit */
	while ((s64)b > 0 && b < rem) {
		b += b;
		d += d;
	}

	do {
		if (rem >= b) {
			rem -= b;
			res += d;
		}
		b >>= 1;
		d >>= 1;
	} while (d);

	*dividend = res;
	return (u32)rem;
}

u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;

	while (dividend >= divisor) {
		/* keeps the compiler from turning the loop back into a division */
		asm("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}

s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	u32 magnitude = divisor < 0 ? 0u - (u32)divisor : (u32)divisor;
	u32 rem;
	u64 quotient;

	if (dividend < 0) {
		quotient = div_u64_rem(0 - (u64)dividend, magnitude, &rem);
		*remainder = -(s32)rem;
		if (divisor > 0)
			quotient = 0 - quotient;
	} else {
		quotient = div_u64_rem((u64)dividend, magnitude, &rem);
		*remainder = (s32)rem;
		if (divisor < 0)
			quotient = 0 - quotient;
	}
	return (s64)quotient;
}

u64 div64_u64(u64 dividend, u64 divisor)
{
	u32 high = (u32)(divisor >> 32);

	if (high == 0)
		return div_u64(dividend, (u32)divisor);

	/*
	 * Shift both until the divisor fits 32 bits: the estimate is then at
	 * most one too large or one too small, and one step corrects it.
	 */
	int n = 33 - __builtin_clz(high);
	u64 quot = div_u64(dividend >> n, (u32)(divisor >> n));
	if (quot != 0)
		quot--;
	if (dividend - quot * divisor >= divisor)
		quot++;
	return quot;
}

s64 div64_s64(s64 dividend, s64 divisor)
{
	u64 a = dividend < 0 ? 0 - (u64)dividend : (u64)dividend;
	u64 b = divisor < 0 ? 0 - (u64)divisor : (u64)divisor;
	u64 quot = div64_u64(a, b);
	return (s64)((dividend < 0) != (divisor < 0) ? 0 - quot : quot);
}
